/*
 * Implements the process-wide system proxy detector. It reads the user's proxy settings from an
 * IProxySettingsSource. When explicit proxies are configured, it answers from them by scheme.
 * Otherwise it follows the proxy script location that the settings give: http/https scripts go to
 * ExtractProxyviahttpprotocol, and file scripts go to the WPAD helper with the local path as
 * fallback. The answer is written into a ProxySettingsMap as "type", "hostname" and "port".
 */
#include "TLSystemProxyDetectorImpl.h"

#include "HttpProxyHelper.h"
#include "IProxySettingsSource.h"
#include "ProxyTextParsing.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"

#include <stdexcept>
#include <vector>

TLSystemProxyDetector& TLSystemProxyDetector::getInstance() {
  // Made once, thread-safely, and never destroyed: a tunnelled call's worker may still ask it while
  // the process's exit handlers run, and a static made on that worker would go before the handler
  // that joins the worker.
  static TLSystemProxyDetectorImpl* const instance = new TLSystemProxyDetectorImpl(makeSystemProxySettingsSource());
  return *instance;
}

TLSystemProxyDetectorImpl::TLSystemProxyDetectorImpl(std::shared_ptr<IProxySettingsSource> settings,
                                                     WpadOptions wpad)
    : mSettings(std::move(settings)), mWpad(std::move(wpad)) {
  // A null source is refused here, so later calls use mSettings without checks; WPAD options that
  // have no source of their own share this one.
  if (!mSettings) throw std::invalid_argument("settings");
  if (!mWpad.settings) mWpad.settings = mSettings;
}

TLSystemProxyDetectorImpl::~TLSystemProxyDetectorImpl() = default;

// map is cleared first, and the result is true only when map ends with a "type" entry. Any
// exception from reading settings or parsing is logged and becomes false.
bool TLSystemProxyDetectorImpl::detectProxy(ProxySettingsMap& map, const std::string& url) {
  TL_INFO_LOG("proxy",
              "TLSystemProxyDetector::detectProxy for the URL " << url);
  map.clear();
  try {
    const ProxyUserSettings settings = mSettings->read();
    if (!settings.proxies.empty()) {
      const std::string host = proxytext::pacHostOfUrl(url);
      // A bypassed host gets no proxy even though one is configured; an empty host never bypasses.
      if (proxytext::bypassesProxy(host, settings.bypass)) {
        TL_INFO_LOG("proxy",
                    "The host " << host << " is in the proxy bypass list");
        return false;
      }
      // The entry for the URL's own scheme first, then the one for every scheme, then any.
      std::vector<std::string> order{proxytext::urlScheme(url), "all", "http", "https"};
      for (const std::string& key : order) {
        const auto entry = settings.proxies.find(key);
        if (entry == settings.proxies.end()) continue;
        const auto address = proxytext::parseProxyAddress(entry->second);
        if (!address) continue;
        map["type"] = address->scheme.rfind("socks", 0) == 0 ? "socks"
                      : key == "all"                         ? "http"
                                                             : key;
        map["hostname"] = address->host;
        map["port"] = address->port;
        break;
      }
      // When explicit proxies are configured but none of them parses, the result is false and no
      // proxy script is tried.
      return map.count("type") != 0;
    }

    TL_INFO_LOG("proxy", "proxy is not configured directly, Let us check how is it configured");
    std::string scriptUrl;
    // A failed read or an empty script URL means no proxy.
    if (!queryProxySettingsForCurrentUser(scriptUrl, mSettings.get()) || scriptUrl.empty()) {
      TL_INFO_LOG("proxy", "reading the pac file url failed");
      return false;
    }
    TL_INFO_LOG("proxy", "proxyUrl that is configured:" << scriptUrl);
    // parseScriptUri throws on a malformed scheme; the catch below turns that into false.
    const proxytext::ScriptUri uri = proxytext::parseScriptUri(scriptUrl);
    if (uri.scheme == "http" || uri.scheme == "https") {
      TL_INFO_LOG("proxy", "PAC file is configured via http/https protocal");
      ExtractProxyviahttpprotocol(url, map, mSettings.get());
    } else if (uri.scheme == "file") {
      TL_INFO_LOG("proxy", "PAC file is configured via file protocal");
      // Per autoDetectProxy, WPAD discovery runs first, and the file's local path is the location
      // only when discovery finds nothing.
      autoDetectProxy(url, TLSystemUtility::getCompanyFolder() + "wpad.dat", map,
                      uri.localPath, mWpad);
    } else {
      TL_INFO_LOG("proxy", "PAC file is configured via unsupported protocal that is: " << uri.scheme);
    }
    return map.count("type") != 0;
  } catch (const std::exception& e) {
    TL_INFO_LOG("proxy", "Could not detect system proxy: " << e.what());
    return false;
  }
}
