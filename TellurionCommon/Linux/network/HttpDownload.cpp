/*
 * Downloads a proxy script with libcurl into memory. A bare absolute path becomes a
 * percent-encoded file URL, and the transfer runs direct with a time limit and with redirects
 * restricted to http and https. onData appends each chunk to a Sink and stops the transfer once
 * maxBytes would be passed. The result records the curl code and HTTP status, keeps the body only
 * on success and otherwise gives a text reason.
 */
#include "HttpDownload.h"

#include "CurlHttpRequest.h"
#include "UrlText.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace {
using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// State for the write callback: where the body goes, its cap, and whether the cap is what stopped
// the transfer, so the error can say so.
struct Sink {
  std::string* body;
  size_t maxBytes;
  bool overflow = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  // Example: with maxBytes 100 and 90 bytes held, a 20-byte chunk would make 110, so none of it is
  // kept.
  if (sink->body->size() + bytes > sink->maxBytes) {
    sink->overflow = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  sink->body->append(data, bytes);
  return bytes;
}
// A local path as a file URL. curl decodes the URL's path once, so every byte that it could read
// as URL syntax (a blank, "#", "?", "%") is written as %XX and the path comes back unchanged.
std::string fileUrlOf(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  static const std::string kPlain = "/-._~";
  std::string url = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || (c != '\0' && kPlain.find(static_cast<char>(c)) != std::string::npos)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}
}  // namespace

DownloadResult downloadScript(const std::string& location, size_t maxBytes,
                              std::chrono::milliseconds limit) {
  DownloadResult result;
  if (location.empty()) {
    result.curlCode = CURLE_URL_MALFORMAT;
    result.error = "no script location";
    return result;
  }
  std::string url = location;
  if (!tl::url::splitAtSchemeMark(url)) {
    if (url.front() != '/') {
      result.curlCode = CURLE_URL_MALFORMAT;
      result.error = "not an absolute path: " + location;
      return result;
    }
    url = fileUrlOf(url);
  }
  ensureCurlGlobalInit();
  CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) {
    result.curlCode = CURLE_OUT_OF_MEMORY;
    result.error = "curl_easy_init failed";
    return result;
  }
  CURL* h = handle.get();
  Sink sink{&result.body, maxBytes};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // An empty proxy string makes curl ignore the proxy environment variables, which keeps the fetch
  // direct.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // Redirects may lead only to http or https, so a server cannot redirect the fetch to a local
  // file.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(h);
  result.curlCode = code;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  result.status = status;
  // The prefix test matches https as well, while a file transfer has no status to check.
  const bool isHttp = url.rfind("http", 0) == 0;
  if (code != CURLE_OK) {
    result.error = sink.overflow ? "script larger than " + std::to_string(maxBytes) + " bytes"
                                 : std::string(curl_easy_strerror(code));
    // Any partial body is dropped, so a caller never receives a truncated script.
    result.body.clear();
  } else if (isHttp && status != 200) {
    result.error = "HTTP status " + std::to_string(status);
    result.body.clear();
  } else {
    result.ok = true;
  }
  return result;
}
