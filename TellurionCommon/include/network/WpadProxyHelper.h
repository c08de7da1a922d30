#pragma once

#include "BrowserAgent.h"  // ProxySettingsMap

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class IProxySettingsSource;

// How autoDetectProxy finds and runs the network's proxy script. The defaults are the real ones.
struct WpadOptions {
  // The script's location from WPAD discovery, empty when none is found. Default: DNS discovery
  // when the user's settings allow auto-detection, else none.
  std::function<std::string()> discover;
  // The user's settings (auto-detection switch); null = the system's.
  std::shared_ptr<IProxySettingsSource> settings;
  std::chrono::milliseconds downloadLimit{5000};
  std::chrono::milliseconds evaluationLimit{5000};
};

// Finds the proxy that the network's proxy script (WPAD) assigns to url and writes it into map
// ("type", "hostname", "port"); leaves the map untouched when there is none. fallbackLocation
// (a URL or an absolute path) is used when discovery finds nothing. The script is downloaded
// into a fresh file next to scriptFile (a name no one else used) and deleted after evaluation.
// Runs on the caller's thread and blocks it for discovery, download and evaluation (each
// bounded). Safe to call from several threads; script evaluations are serialised.
void autoDetectProxy(const std::string& url, const std::string& scriptFile, ProxySettingsMap& map,
                     const std::optional<std::string>& fallbackLocation,
                     const WpadOptions& options = WpadOptions());

// Logs at ERROR "ERROR: " + name + ", failed with error " + error.
void reportFuncErr(const std::string& name, const std::string& error);
