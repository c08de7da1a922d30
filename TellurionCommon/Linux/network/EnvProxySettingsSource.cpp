/*
 * Builds ProxyUserSettings from environment variables. Each of http, https and all gets an entry
 * in proxies only when its variable is set and non-empty, while bypass, autoConfigUrl and
 * autoDetect each come from one variable. makeSystemProxySettingsSource hands this source out as
 * the platform's.
 */
#include "EnvProxySettingsSource.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <cstdlib>

namespace {
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Lower case first: that is the spelling every tool agrees on.
std::string envEitherCase(const std::string& lowerName) {
  std::string value = env(lowerName.c_str());
  // An empty lower-case value counts as unset, so HTTP_PROXY is used when http_proxy is "".
  if (value.empty()) value = env(boost::algorithm::to_upper_copy(lowerName).c_str());
  return value;
}
}  // namespace

ProxyUserSettings EnvProxySettingsSource::read() const {
  ProxyUserSettings settings;
  for (const char* scheme : {"http", "https", "all"}) {
    const std::string value = envEitherCase(std::string(scheme) + "_proxy");
    if (!value.empty()) settings.proxies[scheme] = value;
  }
  settings.bypass = envEitherCase("no_proxy");
  settings.autoConfigUrl = env("TL_PROXY_PAC_URL");
  const std::string autoDetect = boost::algorithm::to_lower_copy(env("TL_PROXY_AUTODETECT"));
  // An unset variable leaves autoDetect on, because "" matches none of the four off words, and
  // neither does "yes". The value is lowered first, so "OFF" also switches it off.
  settings.autoDetect =
      !(autoDetect == "0" || autoDetect == "false" || autoDetect == "no" || autoDetect == "off");
  return settings;
}

std::shared_ptr<IProxySettingsSource> makeSystemProxySettingsSource() {
  return std::make_shared<EnvProxySettingsSource>();
}
