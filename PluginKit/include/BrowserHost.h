#pragma once

#include "FBVariant.h"
#include "JSObject.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace FB {

class BrowserStream;
class BrowserStreamHandler;

// What a plug-in asks of its browser: one per plug-in instance, given to the plug-in core and
// its scripting objects.
//
// Threads: scheduleOnMainThread() may be called from any thread; everything else only on the
// browser's main thread. After the instance is destroyed (shutdown()), scheduled calls are
// dropped without running and the page can no longer be reached.
class BrowserHost {
 public:
  virtual ~BrowserHost() = default;

  // Runs `call` on the browser's main thread, later, never nested in this call. Returns false
  // (and drops the call) when the instance is already gone.
  virtual bool scheduleOnMainThread(std::function<void()> call) = 0;
  virtual bool isMainThread() const = 0;

  // Writes the text to the page's console ("console.log") and, as "Logging to HTML: <text>",
  // to the plug-in's kit log.
  virtual void htmlLog(const std::string& text) = 0;
  // The page's window object; empty when the browser gives none.
  virtual JSObjectPtr getDOMWindow() = 0;
  // window.location.href; empty when unknown.
  virtual std::string getPageURL();

  // Opens a stream for `url`; the handler receives its events on the main thread and is kept
  // alive until the stream ends. Empty when the browser refuses the request at once (the
  // handler then got onStreamFailedOpen and onStreamCompleted(false)).
  virtual std::shared_ptr<BrowserStream> createStream(
      const std::string& url, const std::shared_ptr<BrowserStreamHandler>& handler, bool cache,
      bool seekable, size_t internalBufferSize) = 0;

  // The browser's proxy for `url`: fills "type" ("http" or "socks"), "hostname" and "port" when
  // a proxy is named, leaves the map empty for a direct connection; false when the browser
  // gave no answer.
  virtual bool DetectProxySettings(std::map<std::string, std::string>& settings,
                                   const std::string& url) = 0;

  // The browser's user agent text.
  virtual std::string getUserAgent() = 0;

  // Parses one proxy answer in PAC-result syntax (first entry of a ';' list) into the map above.
  static bool parseProxyAnswer(const std::string& answer,
                               std::map<std::string, std::string>& settings);
};

using BrowserHostPtr = std::shared_ptr<BrowserHost>;

}  // namespace FB
