#pragma once

#include <map>
#include <memory>
#include <string>

// The user's proxy settings as the proxy code needs them, whatever holds them.
struct ProxyUserSettings {
  // Fixed proxies by the URL scheme they serve ("http", "https", or "all" for any scheme), each
  // as the user wrote it ("host:port", "http://user:pw@host:port/", "socks5://host:port").
  std::map<std::string, std::string> proxies;
  std::string bypass;         // hosts and domains reached without proxy, comma- or blank-separated
  std::string autoConfigUrl;  // the proxy script (PAC) URL: http, https or file; empty = none
  bool autoDetect = true;     // whether WPAD discovery may look for a proxy script
};

// Reads the current user's proxy settings. One small interface, so that a desktop-settings
// source can stand beside the environment one. Thread: any; each read() looks afresh.
class IProxySettingsSource {
 public:
  virtual ~IProxySettingsSource() = default;
  virtual ProxyUserSettings read() const = 0;
};

// The source this platform uses for the user's settings (on Linux: the environment).
std::shared_ptr<IProxySettingsSource> makeSystemProxySettingsSource();
