#pragma once

#include "BrowserStream.h"
#include "NPApi.h"

#include <map>
#include <memory>
#include <string>

namespace FB {

class NPAPIBrowserHost;

// One NPN_GetURLNotify request and the stream the browser opens for it; it feeds the handler and
// keeps it alive until the browser's URL notification ends the request. Main thread.
class NPAPIStream : public BrowserStream {
 public:
  NPAPIStream(std::string url, std::shared_ptr<BrowserStreamHandler> handler);

  const std::string& getUrl() const override { return mUrl; }
  const std::multimap<std::string, std::string>& getHeaders() const override { return mHeaders; }
  size_t getLength() const override { return mLength; }
  void close() override { mClosed = true; }
  // Whether the handler asked to end the stream (the browser is told at its next call).
  bool closed() const { return mClosed; }

  // The browser's calls, relayed by the instance.
  void opened(NPStream* stream);
  int32_t write(int32_t offset, int32_t length, const void* data);
  void destroyed(NPReason reason);
  // The request ended; true when the stream is finished with.
  void notified(NPReason reason);
  // The request could not even be started.
  void failedToStart();

 private:
  void finish(bool success);

  std::string mUrl;
  std::shared_ptr<BrowserStreamHandler> mHandler;
  std::multimap<std::string, std::string> mHeaders;
  size_t mLength = 0;
  bool mOpened = false;
  bool mFinished = false;
  bool mClosed = false;
};

}  // namespace FB
