#pragma once

#include "BrowserAgent.h"  // ProxySettingsMap

#include <map>
#include <mutex>
#include <optional>
#include <string>

// What the tunnel's proxy check settled per tunnel server ("http://" + host): an empty map (no
// proxy) or the proxy with the credentials the page supplied. Memory only, and only as long as
// its owner (the tunnel delegate) lives. One entry per server a page called through the tunnel.
// Threads: any; each operation takes the cache's lock.
class TunnelProxyCache {
 public:
  // The settled settings of url, or nothing when no check settled it yet.
  [[nodiscard]] std::optional<ProxySettingsMap> find(const std::string& url) const;
  // Replaces what url had.
  void store(const std::string& url, ProxySettingsMap settings);

 private:
  mutable std::mutex mMutex;
  std::map<std::string, ProxySettingsMap> mEntries;  // guarded by mMutex
};
