#pragma once

#include "TLLogger.h"

#include <functional>
#include <map>
#include <string>

// Proxy answer: "type", "hostname", "port".
using ProxySettingsMap = std::map<std::string, std::string>;

// Lets the network-reachability code ask the hosting environment for the proxy of a URL.
// Implemented by the host program's AVCMessageBridge and by the plug-in's scripting object.
class BrowserAgent {
 public:
  using ProxyCallback = std::function<void(ProxySettingsMap)>;

  virtual ~BrowserAgent() { TL_INFO_LOG("browser", ""); }

  // Answers through callback: either before returning (host program) or later on another thread
  // (plug-in); callers must accept both.
  virtual void detectProxySettings(const std::string& url, ProxyCallback callback) = 0;
};
