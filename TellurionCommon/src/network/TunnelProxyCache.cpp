/*
 * Mutex-guarded map from URL to proxy settings. find returns a copy, so no reference into the map
 * escapes the lock, and store replaces any earlier entry.
 */
#include "TunnelProxyCache.h"

std::optional<ProxySettingsMap> TunnelProxyCache::find(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mEntries.find(url);
  if (found == mEntries.end()) return std::nullopt;
  return found->second;
}

void TunnelProxyCache::store(const std::string& url, ProxySettingsMap settings) {
  std::lock_guard<std::mutex> lock(mMutex);
  mEntries[url] = std::move(settings);
}
