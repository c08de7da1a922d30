#include "WpadProxyHelper.h"

#include "FreshScriptFile.h"
#include "HttpDownload.h"
#include "IProxySettingsSource.h"
#include "LogRedaction.h"
#include "PacScriptEvaluator.h"
#include "ProxyTextParsing.h"
#include "TLLogger.h"
#include "WpadDiscovery.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {
// A proxy script is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxWpadScriptBytes = 1u << 20;
constexpr size_t kMaxUrlChars = 1024;
constexpr size_t kMaxHostChars = 255;
constexpr uint32_t kErrNotEnoughMemory = 8;
constexpr uint32_t kErrInsufficientBuffer = 122;
constexpr uint32_t kErrInternal = 12004;
constexpr uint32_t kErrNameNotResolved = 12007;
constexpr uint32_t kResolveBufferSize = 254;

using AddrInfo = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

std::string defaultDiscovery(const std::shared_ptr<IProxySettingsSource>& settings) {
  const auto source = settings ? settings : makeSystemProxySettingsSource();
  if (!source->read().autoDetect) return "";
  return discoverWpadUrlByDns();
}
}  // namespace

void reportFuncErr(const std::string& name, const std::string& error) {
  TL_ERROR_LOG("proxy", "ERROR: " << name << ", failed with error " << LogRedaction::shown(error));
}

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
  if (!download.ok || !file.valid() || !file.write(download.body)) {
    TL_INFO_LOG("proxy", "wpad file not found at " << scriptFile
                                                   << (file.error().empty() ? "" : " (" + file.error() + ")"));
    return;
  }

  TL_INFO_LOG("proxy", "The auto-config script temporary file is: " << file.path());
  const PacEvaluation evaluation =
      evaluatePacFile(file.path(), cutUrl, host, options.evaluationLimit);
  if (!evaluation.ok) reportFuncErr("InternetGetProxyInfo", evaluation.error);
  TL_INFO_LOG("proxy", "Proxy is " << evaluation.answer);
  const std::vector<std::string> tokens = proxytext::firstEntryTokens(evaluation.answer);
  for (size_t i = 0; i < tokens.size(); ++i)
    TL_INFO_LOG("proxy", "proxy first entry element at " << i << " - " << tokens[i]);
  proxytext::parsePacAnswer(evaluation.answer, map);
}

uint32_t pacResolveHostName(const char* host, char* buffer, uint32_t* size) {
  if (!host || !size) return kErrNameNotResolved;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  AddrInfo numeric(found, &freeaddrinfo);
  if (rc == 0) {
    // Already an address: handed back as it is.
    const size_t needed = std::strlen(host) + 1;
    if (!buffer || *size < needed) {
      *size = static_cast<uint32_t>(needed);
      return kErrInsufficientBuffer;
    }
    std::memcpy(buffer, host, needed);
    return 0;
  }
  if (rc != EAI_NONAME) return rc == EAI_MEMORY ? kErrNotEnoughMemory : kErrNameNotResolved;
  hints.ai_flags = 0;
  found = nullptr;
  rc = getaddrinfo(host, nullptr, &hints, &found);
  AddrInfo named(found, &freeaddrinfo);
  if (rc != 0) return rc == EAI_MEMORY ? kErrNotEnoughMemory : kErrNameNotResolved;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    if (!buffer || *size == 0) return kErrNameNotResolved;
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer, *size, nullptr, 0,
                    NI_NUMERICHOST) != 0)
      return kErrNameNotResolved;
    return 0;
  }
  return kErrNameNotResolved;
}

uint32_t pacGetIPAddress(char* buffer, uint32_t* size) {
  char name[kResolveBufferSize] = {};
  if (gethostname(name, sizeof name - 1) != 0) return kErrInternal;
  return pacResolveHostName(name, buffer, size);
}

bool pacIsResolvable(const char* host) {
  char buffer[kResolveBufferSize] = {};
  uint32_t size = kResolveBufferSize;
  return pacResolveHostName(host, buffer, &size) == 0;
}

bool pacIsInNet(const char* address, const char* destination, const char* mask) {
  if (!address || !destination || !mask) return false;
  in_addr a{}, d{}, m{};
  if (inet_pton(AF_INET, address, &a) != 1 || inet_pton(AF_INET, destination, &d) != 1)
    return false;
  // A mask that does not convert selects the whole address.
  if (inet_pton(AF_INET, mask, &m) != 1) m.s_addr = 0xFFFFFFFFu;
  return (a.s_addr & m.s_addr) == d.s_addr;
}
