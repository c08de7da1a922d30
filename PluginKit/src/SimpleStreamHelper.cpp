#include "SimpleStreamHelper.h"

#include <algorithm>
#include <cstring>

namespace FB {

SimpleStreamHelper::SimpleStreamHelper(HttpCallback callback, size_t blockSize)
    : mCallback(std::move(callback)), mBlockSize(blockSize == 0 ? 1 : blockSize) {}

bool SimpleStreamHelper::onStreamDataArrived(BrowserStream*, const void* data, size_t length,
                                             size_t, double) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (mBlocks.empty() || mBlocks.back().size() == mBlockSize) {
      mBlocks.emplace_back();
      mBlocks.back().reserve(mBlockSize);
    }
    std::vector<uint8_t>& block = mBlocks.back();
    size_t take = std::min(length, mBlockSize - block.size());
    block.insert(block.end(), bytes, bytes + take);
    bytes += take;
    length -= take;
    mReceived += take;
  }
  return false;
}

bool SimpleStreamHelper::onStreamFailedOpen(BrowserStream* stream) {
  complete(false, stream ? stream->getHeaders() : HeaderMap());
  return false;
}

bool SimpleStreamHelper::onStreamCompleted(BrowserStream* stream, bool success) {
  complete(success, stream ? stream->getHeaders() : HeaderMap());
  return false;
}

void SimpleStreamHelper::complete(bool success, const HeaderMap& headers) {
  if (!mCallback) return;
  HttpCallback callback = std::move(mCallback);
  mCallback = nullptr;
  if (!success) {
    mBlocks.clear();
    callback(false, headers, nullptr, 0);
    return;
  }
  std::shared_ptr<uint8_t[]> whole(new uint8_t[mReceived > 0 ? mReceived : 1]);
  size_t at = 0;
  for (const auto& block : mBlocks) {
    if (!block.empty()) std::memcpy(whole.get() + at, block.data(), block.size());
    at += block.size();
  }
  mBlocks.clear();
  callback(true, headers, whole, mReceived);
}

}  // namespace FB
