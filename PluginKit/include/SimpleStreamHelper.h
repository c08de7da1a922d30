#pragma once

#include "BrowserStream.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace FB {

using HeaderMap = std::multimap<std::string, std::string>;
// success, response headers, the whole data (null on failure) and its size in bytes.
using HttpCallback =
    std::function<void(bool success, const HeaderMap& headers,
                       const std::shared_ptr<uint8_t[]>& data, size_t size)>;

// Collects a stream's data and calls the completion callback exactly once: on success with all
// of it in one array, on failure with success false. A stream that announces its length (up to
// kMaxWholeBytes) is collected straight into one array of that length; any other, or one that
// brings more than it announced, in blocks of `blockSize` bytes joined at the end. A stream longer
// than `maxBytes`, or one that announces more, is closed as soon as that shows and reported as
// failed, so that what a server sends cannot fill the memory. Main thread.
class SimpleStreamHelper : public BrowserStreamHandler {
 public:
  // The most an announced length is believed for one allocation up front: a server's header
  // alone must not make the plug-in allocate without bound (beyond it, the blocks grow with what
  // really arrives).
  static constexpr size_t kMaxWholeBytes = size_t{1} << 30;

  static constexpr size_t kUnlimited = static_cast<size_t>(-1);

  SimpleStreamHelper(HttpCallback callback, size_t blockSize, size_t maxBytes = kUnlimited);

  bool onStreamCreated(BrowserStream* stream) override;
  bool onStreamDataArrived(BrowserStream* stream, const void* data, size_t length, size_t offset,
                           double percent) override;
  bool onStreamFailedOpen(BrowserStream* stream) override;
  bool onStreamCompleted(BrowserStream* stream, bool success) override;

 private:
  void complete(bool success, const HeaderMap& headers);
  // Closes a stream that announces or brings more than mMaxBytes and reports the failure; false
  // when the stream stays within it.
  bool refuseOversized(BrowserStream* stream, size_t arriving);
  void appendToBlocks(const uint8_t* bytes, size_t length);

  HttpCallback mCallback;  // emptied once called
  size_t mBlockSize;
  size_t mMaxBytes;
  std::vector<std::vector<uint8_t>> mBlocks;
  // The announced length's array, filled in place (the blocks stay empty while it is used): a
  // large download then costs one allocation and no joining copy.
  std::shared_ptr<uint8_t[]> mWhole;
  size_t mWholeSize = 0;
  size_t mReceived = 0;
};

}  // namespace FB
