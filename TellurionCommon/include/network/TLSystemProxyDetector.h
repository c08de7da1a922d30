#pragma once

#include "BrowserAgent.h"  // ProxySettingsMap

#include <boost/noncopyable.hpp>

#include <string>

// Which proxy do the current user's settings give for a URL?
class TLSystemProxyDetector : private boost::noncopyable {
 public:
  // The process-wide detector over the user's system settings; created on first use (safe
  // when several threads ask at once) and destroyed at process exit.
  static TLSystemProxyDetector& getInstance();

  virtual ~TLSystemProxyDetector() = default;

  // Empties map, then fills "type", "hostname" and "port" with the proxy for url (a fixed
  // proxy, else the user's proxy script). True when map holds "type" at the end. Never throws.
  // Runs on the caller's thread; may block for a proxy-script download and evaluation.
  virtual bool detectProxy(ProxySettingsMap& map, const std::string& url) = 0;
};
