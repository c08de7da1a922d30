/*
 * Front ends for the proxy checks and the proxy lookup. The two query functions wrap
 * CHttpProxyCredsHelper. One probes a host directly; the other first probes through a proxy
 * without prompting and, only when that proxy answers 407, runs a second helper that prompts for
 * credentials and returns them. The settings functions read the proxy-script URL from an
 * IProxySettingsSource, and ExtractProxyviahttpprotocol downloads that script, stores it in a file
 * and runs it for a URL to get its proxies.
 */
#include "HttpProxyHelper.h"

#include "FreshScriptFile.h"
#include "HttpDownload.h"
#include "IProxySettingsSource.h"
#include "PacScriptEvaluator.h"
#include "ProxyTextParsing.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "UrlText.h"

#include <map>

namespace {
// Bounds for fetching and running the user's proxy script: a script is a few kilobytes, and a
// lookup must not hold a call for long.
constexpr size_t kMaxPacScriptBytes = 1u << 20;
constexpr std::chrono::milliseconds kPacDownloadLimit{10000};
constexpr std::chrono::milliseconds kPacEvaluationLimit{5000};
// The configured script URL and the proxy answer keep to the size the lookups always had.
constexpr size_t kMaxUrlBytes = 1023;

const char* boolText(bool value) { return value ? "true" : "false"; }

// A null source means the system's own settings.
ProxyUserSettings readSettings(const IProxySettingsSource* settings) {
  if (settings) return settings->read();
  return makeSystemProxySettingsSource()->read();
}
}  // namespace

std::string winHttpErrorName(uint32_t code) {
  static const std::map<uint32_t, const char*> kNames = {
      {8, "ERROR_NOT_ENOUGH_MEMORY"},
      {4317, "ERROR_INVALID_OPERATION"},
      {12002, "ERROR_WINHTTP_TIMEOUT"},
      {12004, "ERROR_WINHTTP_INTERNAL_ERROR"},
      {12005, "ERROR_WINHTTP_INVALID_URL"},
      {12006, "ERROR_WINHTTP_UNRECOGNIZED_SCHEME"},
      {12007, "ERROR_WINHTTP_NAME_NOT_RESOLVED"},
      {12012, "ERROR_WINHTTP_SHUTDOWN"},
      {12015, "ERROR_WINHTTP_LOGIN_FAILURE"},
      {12017, "ERROR_WINHTTP_OPERATION_CANCELLED"},
      {12018, "ERROR_WINHTTP_INCORRECT_HANDLE_TYPE"},
      {12019, "ERROR_WINHTTP_INCORRECT_HANDLE_STATE"},
      {12029, "ERROR_WINHTTP_CANNOT_CONNECT"},
      {12030, "ERROR_WINHTTP_CONNECTION_ERROR"},
      {12032, "ERROR_WINHTTP_RESEND_REQUEST"},
      {12044, "ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED"},
      {12150, "ERROR_WINHTTP_HEADER_NOT_FOUND"},
      {12152, "ERROR_WINHTTP_INVALID_SERVER_RESPONSE"},
      {12156, "ERROR_WINHTTP_REDIRECT_FAILED"},
      {12175, "ERROR_WINHTTP_SECURE_FAILURE"},
      {12181, "ERROR_WINHTTP_HEADER_COUNT_EXCEEDED"},
      {12182, "ERROR_WINHTTP_HEADER_SIZE_OVERFLOW"},
      {12183, "ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW"},
      {12184, "ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW"},
  };
  const auto found = kNames.find(code);
  // Codes not in the table are printed as decimal numbers, so 12038 becomes "12038".
  return found != kNames.end() ? found->second : std::to_string(code);
}

int queryDirectHttpConnection(const std::string& host, const std::string& path, bool& needs407,
                              int port) {
  // An empty proxy server makes the helper a one-try direct probe with short timeouts. Auth is
  // disabled and there is no callback, so a 407 only sets needs407.
  CHttpProxyCredsHelper helper(host, path, "", "GET", true, nullptr, port);
  const int result = static_cast<int>(helper.check());
  needs407 = helper.getNeedsCredentials();
  TL_INFO_LOG("proxy", "ERROR: " << result
                                 << ", in figuring out if we can connect directly. Are we getting "
                                    "a 407? "
                                 << boolText(needs407));
  return result;
}

int queryProxyCredentialsWinHTTP(const std::string& host, const std::string& path,
                                 const std::string& proxyServer,
                                 CHttpProxyCredsHelper::CredentialsCallback callback,
                                 bool& needsCredentials, std::string& username,
                                 std::string& password, int port) {
  int result = 0;
  {
    // This helper is destroyed at the end of the block, releasing its request before the prompting
    // helper opens its own.
    CHttpProxyCredsHelper probe(host, path, proxyServer, "GET", true, callback, port);
    result = static_cast<int>(probe.check());
    needsCredentials = probe.getNeedsCredentials();
  }
  TL_INFO_LOG("proxy", "ERROR: " << result
                                 << ", in figuring out if the proxy needs credentials. Are "
                                    "credentials needed? "
                                 << boolText(needsCredentials));
  // A deferred 407 returns 0, so the second check runs only when the proxy asked for credentials
  // and nothing else failed.
  if (!needsCredentials || result != 0) return result;

  TL_INFO_LOG("proxy", "We have determined that our proxy needs credentials. Using another "
                       "request to retrieve the credentials.");
  CHttpProxyCredsHelper login(host, path, proxyServer, "GET", false, std::move(callback), port);
  TL_DEBUG_LOG("proxy", "Asking to check");
  result = static_cast<int>(login.check());
  TL_DEBUG_LOG("proxy", "After check is done");
  // Copied even when the check failed, in which case they hold whatever was last typed, or
  // nothing.
  username = login.getUsername();
  password = login.getPassword();
  // Neither the password nor its length goes to the log.
  TL_INFO_LOG("proxy", "Username: " << username << " password: (not logged)");
  return result;
}

bool queryProxySettingsForCurrentUser(std::string& urlOut, const IProxySettingsSource* settings) {
  const ProxyUserSettings user = readSettings(settings);
  // The function always returns true; with no script configured, urlOut is left as the caller
  // passed it.
  if (user.autoConfigUrl.empty()) {
    TL_INFO_LOG("proxy", "queryProxySettingsForCurrentUser: No Proxy configured");
    return true;
  }
  // Longer URLs are cut to 1023 bytes rather than rejected.
  urlOut = user.autoConfigUrl.substr(0, kMaxUrlBytes);
  return true;
}

void ExtractProxyviahttpprotocol(const std::string& url, ProxySettingsMap& map,
                                 const IProxySettingsSource* settings) {
  if (const auto split = tl::url::splitAtSchemeMark(url)) {
    TL_INFO_LOG("proxy", "hurl" << split->rest);
  }
  const std::string scriptUrl = readSettings(settings).autoConfigUrl.substr(0, kMaxUrlBytes);
  const std::string scheme = proxytext::urlScheme(scriptUrl);
  // Only scripts fetched over http or https are run; any other or empty URL ends the lookup with
  // map untouched.
  if (scheme != "http" && scheme != "https") {
    TL_INFO_LOG("proxy",
                "ExtractProxyviahttpprotocol:: no http or https proxy script is "
                "configured: "
                    << scriptUrl);
    return;
  }
  TL_INFO_LOG("proxy", "queryProxySettingsForCurrentUser: so far so good calling "
                       "WinHttpGetProxyForUrl");
  const DownloadResult script = downloadScript(scriptUrl, kMaxPacScriptBytes, kPacDownloadLimit);
  if (!script.ok) {
    TL_INFO_LOG("proxy", "WinHttpGetProxyForUrl failed" << script.curlCode << " (" << script.error
                                                        << ", " << scriptUrl
                                                        << ")");
    return;
  }
  // The downloaded script is written to proxy.pac in the company folder and evaluated from that
  // file.
  FreshScriptFile file(TLSystemUtility::getCompanyFolder() + "proxy.pac");
  if (!file.valid() || !file.write(script.body)) {
    TL_INFO_LOG("proxy", "WinHttpGetProxyForUrl failed: " << file.error());
    return;
  }
  const PacEvaluation evaluation =
      evaluatePacFile(file.path(), url, proxytext::pacHostOfUrl(url), kPacEvaluationLimit);
  if (!evaluation.ok) {
    TL_INFO_LOG("proxy", "WinHttpGetProxyForUrl failed: " << evaluation.error);
    return;
  }
  const std::string answer = evaluation.answer.substr(0, kMaxUrlBytes);
  ProxySettingsMap found;
  // A URL sent DIRECT has no proxy list, exactly like an empty answer.
  if (!proxytext::parsePacAnswer(answer, found)) {
    TL_ERROR_LOG("proxy", "WinHttpGetProxyForUrl failed: ProxyInfo is NULL");
    return;
  }
  TL_INFO_LOG("proxy", "queryProxySettingsForCurrentUser: proxies after parsing the PAC file"
                           << answer);
  // Found entries are merged into map, overwriting equal keys and keeping the others; every
  // earlier failure leaves map as it was.
  for (const auto& entry : found) map[entry.first] = entry.second;
}
