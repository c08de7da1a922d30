#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace FB {

class BrowserStream;

// Receives one stream's events on the browser's main thread. Each returns false so that the
// kit's default handling goes on (a plug-in's handler chains to its base that way).
class BrowserStreamHandler {
 public:
  virtual ~BrowserStreamHandler() = default;
  virtual bool onStreamCreated(BrowserStream* stream);
  // `offset` is the running byte position; `percent` is 0..100, 0 when the size is unknown.
  virtual bool onStreamDataArrived(BrowserStream* stream, const void* data, size_t length,
                                   size_t offset, double percent);
  // The browser could not open the stream (no data will come).
  virtual bool onStreamFailedOpen(BrowserStream* stream);
  // The stream ended: `success` false for a network error, a refusal or a user break.
  virtual bool onStreamCompleted(BrowserStream* stream, bool success);
  // Last event: the stream lets the handler go after this.
  virtual bool onStreamDestroyed(BrowserStream* stream);
};

// One browser stream: its address and, once opened, what the browser said of it.
class BrowserStream {
 public:
  virtual ~BrowserStream() = default;
  virtual const std::string& getUrl() const = 0;
  // Response headers of an HTTP stream (names as sent); empty for other streams.
  virtual const std::multimap<std::string, std::string>& getHeaders() const = 0;
  // Total length announced, 0 when unknown.
  virtual size_t getLength() const = 0;
  // Asks the browser to end the stream: no more data reaches the handler, and the browser
  // breaks off the transfer (a handler that refuses what arrives need not take the rest).
  virtual void close() = 0;
};

}  // namespace FB
