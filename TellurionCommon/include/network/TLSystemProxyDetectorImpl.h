#pragma once

#include "TLSystemProxyDetector.h"
#include "WpadProxyHelper.h"

#include <memory>

class IProxySettingsSource;

// The detector over one settings source: fixed proxies (with the bypass list, preferring the
// entry for the URL's scheme), else the proxy-script URL (http/https fetched and evaluated,
// file through WPAD with the file as fallback). Stateless; any thread.
class TLSystemProxyDetectorImpl : public TLSystemProxyDetector {
 public:
  // settings must not be null. wpad tunes the WPAD lookups of file scripts.
  explicit TLSystemProxyDetectorImpl(std::shared_ptr<IProxySettingsSource> settings,
                                     WpadOptions wpad = WpadOptions());
  ~TLSystemProxyDetectorImpl() override;

  bool detectProxy(ProxySettingsMap& map, const std::string& url) override;

 private:
  std::shared_ptr<IProxySettingsSource> mSettings;
  WpadOptions mWpad;
};
