/*
 * Implements the collecting stream handler. Each arrival first passes the size check, then lands
 * either in the array sized by the announced length or in fixed-size blocks. complete() hands the
 * result to the callback once, joining the blocks when needed. Every callback returns false.
 */
#include "SimpleStreamHelper.h"

#include <algorithm>
#include <cstring>

namespace FB {

SimpleStreamHelper::SimpleStreamHelper(HttpCallback callback, size_t blockSize, size_t maxBytes)
    : mCallback(std::move(callback)), mBlockSize(blockSize == 0 ? 1 : blockSize),
      mMaxBytes(maxBytes) {}

bool SimpleStreamHelper::onStreamCreated(BrowserStream* stream) {
  (void)refuseOversized(stream, 0);
  return false;
}

bool SimpleStreamHelper::refuseOversized(BrowserStream* stream, size_t arriving) {
  if (!mCallback) return true;  // already refused (or finished): the rest is not taken
  const size_t announced = stream != nullptr ? stream->getLength() : 0;
  // The check compares arriving with mMaxBytes minus mReceived so that the sum cannot overflow.
  // For example, with a maximum of 100 and 90 received, 20 arriving is refused.
  if (announced <= mMaxBytes && arriving <= mMaxBytes - mReceived) return false;
  if (stream != nullptr) stream->close();
  complete(false, stream != nullptr ? stream->getHeaders() : HeaderMap());
  return true;
}

bool SimpleStreamHelper::onStreamDataArrived(BrowserStream* stream, const void* data, size_t length,
                                             size_t, double) {
  if (refuseOversized(stream, length)) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The array is chosen only at the first arrival. An announced length of 0 or above
  // kMaxWholeBytes leaves the data in blocks.
  if (mReceived == 0 && !mWhole && stream != nullptr) {
    const size_t announced = stream->getLength();
    if (announced > 0 && announced <= kMaxWholeBytes) {
      mWhole.reset(new uint8_t[announced]);
      mWholeSize = announced;
    }
  }
  if (mWhole) {
    // Compared as remaining space so nothing overflows. With 1000 announced, 900 received and 200
    // arriving, the data does not fit and switches to blocks.
    if (length <= mWholeSize - mReceived) {
      if (length > 0) std::memcpy(mWhole.get() + mReceived, bytes, length);
      mReceived += length;
      return false;
    }
    // More than announced: what arrived so far moves into blocks, which take the rest.
    std::shared_ptr<uint8_t[]> whole = std::move(mWhole);
    const size_t kept = mReceived;
    mWholeSize = 0;
    // mReceived is reset because appendToBlocks counts the kept bytes again.
    mReceived = 0;
    appendToBlocks(whole.get(), kept);
  }
  appendToBlocks(bytes, length);
  return false;
}

void SimpleStreamHelper::appendToBlocks(const uint8_t* bytes, size_t length) {
  while (length > 0) {
    // A new block starts when there is none or the last one is full. It is reserved at full size,
    // so insert never reallocates.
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
  // The callback is emptied explicitly because a moved-from function is left unspecified. The
  // empty callback is what makes every later complete() or refuseOversized() return early.
  mCallback = nullptr;
  // On failure, the collected data is dropped before the callback, which receives null and 0.
  if (!success) {
    mBlocks.clear();
    mWhole.reset();
    callback(false, headers, nullptr, 0);
    return;
  }
  if (mWhole) {
    // Fewer bytes than announced are handed on as they came; the size says how many.
    std::shared_ptr<uint8_t[]> whole = std::move(mWhole);
    callback(true, headers, whole, mReceived);
    return;
  }
  // At least one byte is allocated, so a successful empty stream still gets a non-null array with
  // size 0.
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
