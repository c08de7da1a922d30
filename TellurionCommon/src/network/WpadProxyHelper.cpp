/*
 * Finds a proxy for a URL through WPAD. It locates a proxy script by discovery or a caller's
 * fallback, downloads it into a fresh script file, evaluates it for the URL and host, and gives
 * the answer to parsePacAnswer, which fills map. Discovery and the download and evaluation limits
 * come from WpadOptions. A failure before evaluation is logged and leaves map untouched.
 */
#include "WpadProxyHelper.h"

#include "FreshScriptFile.h"
#include "HttpDownload.h"
#include "IProxySettingsSource.h"
#include "PacScriptEvaluator.h"
#include "ProxyTextParsing.h"
#include "TLLogger.h"
#include "WpadDiscovery.h"

#include <memory>

namespace {
// A proxy script is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxWpadScriptBytes = 1u << 20;
// The URL and host are cut to these lengths before use, so an overlong URL is evaluated in
// truncated form.
constexpr size_t kMaxUrlChars = 1024;
constexpr size_t kMaxHostChars = 255;

// DNS discovery runs only when the settings turn auto-detection on; with no source given, the
// system source is read. An empty string means nothing was found.
std::string defaultDiscovery(const std::shared_ptr<IProxySettingsSource>& settings) {
  const auto source = settings ? settings : makeSystemProxySettingsSource();
  if (!source->read().autoDetect) return "";
  return discoverWpadUrlByDns();
}
}  // namespace

void reportFuncErr(const std::string& name, const std::string& error) {
  TL_ERROR_LOG("proxy", "ERROR: " << name << ", failed with error " << error);
}

// options.discover, when set, replaces the default discovery entirely.
void autoDetectProxy(const std::string& url, const std::string& scriptFile, ProxySettingsMap& map,
                     const std::optional<std::string>& fallbackLocation,
                     const WpadOptions& options) {
  const std::string cutUrl = url.substr(0, kMaxUrlChars);
  const std::string host = proxytext::pacHostOfUrl(cutUrl).substr(0, kMaxHostChars);
  TL_INFO_LOG("proxy", "URL " << cutUrl << ", Host name is " << host);

  std::string location =
      options.discover ? options.discover() : defaultDiscovery(options.settings);
  if (location.empty()) {
    reportFuncErr("DetectAutoProxyUrl", "no proxy script found by WPAD discovery");
    // The fallback is used only when discovery returned empty, and it may be empty itself.
    if (fallbackLocation) location = *fallbackLocation;
  }

  // Each lookup reads only the copy it fetched itself, never a file left from earlier.
  FreshScriptFile file(scriptFile);
  TL_INFO_LOG("proxy", "WPAD Location is: " << location);
  TL_INFO_LOG("proxy", "Temp File " << file.path());
  TL_INFO_LOG("proxy", "Starting WPAD file download");
  const DownloadResult download =
      downloadScript(location, kMaxWpadScriptBytes, options.downloadLimit);
  TL_INFO_LOG("proxy", "Hresult status downloading wpad" << download.curlCode
                                                         << (download.ok ? "" : " (" + download.error + ")"));
  // A failed download, an unusable script file or a failed write ends the lookup with map
  // untouched.
  if (!download.ok || !file.valid() || !file.write(download.body)) {
    TL_INFO_LOG("proxy", "wpad file not found at " << scriptFile
                                                   << (file.error().empty() ? "" : " (" + file.error() + ")"));
    return;
  }

  TL_INFO_LOG("proxy", "The auto-config script temporary file is: " << file.path());
  const PacEvaluation evaluation =
      evaluatePacFile(file.path(), cutUrl, host, options.evaluationLimit);
  // An evaluation failure is only logged; its answer still goes to the parser, and an answer with
  // no usable entry leaves map unchanged.
  if (!evaluation.ok) reportFuncErr("InternetGetProxyInfo", evaluation.error);
  TL_INFO_LOG("proxy", "Proxy is " << evaluation.answer);
  const std::vector<std::string> tokens = proxytext::firstEntryTokens(evaluation.answer);
  for (size_t i = 0; i < tokens.size(); ++i)
    TL_INFO_LOG("proxy", "proxy first entry element at " << i << " - " << tokens[i]);
  // The boolean result is dropped, and callers judge the outcome from map.
  proxytext::parsePacAnswer(evaluation.answer, map);
}
