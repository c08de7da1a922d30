#include "TextRecycler.h"

namespace DXQ {

std::string TextRecycler::take() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mKept.empty()) return {};
  std::string text = std::move(mKept.back());
  mKept.pop_back();
  return text;
}

void TextRecycler::give(std::string text) {
  // Only a room worth keeping: a short text lives inside the string itself.
  if (text.capacity() <= std::string().capacity()) return;
  text.clear();
  std::lock_guard<std::mutex> lock(mMutex);
  if (mKept.size() < kMaxKept) mKept.push_back(std::move(text));
}

}  // namespace DXQ
