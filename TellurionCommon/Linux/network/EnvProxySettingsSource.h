#pragma once

#include "IProxySettingsSource.h"

// The user's proxy settings from the environment, as command-line tools read them:
//   http_proxy, https_proxy, all_proxy, no_proxy (the lower-case name wins over the upper-case);
//   TL_PROXY_PAC_URL      the proxy script URL;
//   TL_PROXY_AUTODETECT   "0", "false", "no" or "off" switch WPAD discovery off (default on).
class EnvProxySettingsSource : public IProxySettingsSource {
 public:
  ProxyUserSettings read() const override;
};
