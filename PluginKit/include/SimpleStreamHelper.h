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

// Collects a stream's data in blocks of `blockSize` bytes and calls the completion callback
// exactly once: on success with all blocks joined, on failure with success false. Main thread.
class SimpleStreamHelper : public BrowserStreamHandler {
 public:
  SimpleStreamHelper(HttpCallback callback, size_t blockSize);

  bool onStreamDataArrived(BrowserStream* stream, const void* data, size_t length, size_t offset,
                           double percent) override;
  bool onStreamFailedOpen(BrowserStream* stream) override;
  bool onStreamCompleted(BrowserStream* stream, bool success) override;

 private:
  void complete(bool success, const HeaderMap& headers);

  HttpCallback mCallback;  // emptied once called
  size_t mBlockSize;
  std::vector<std::vector<uint8_t>> mBlocks;
  size_t mReceived = 0;
};

}  // namespace FB
