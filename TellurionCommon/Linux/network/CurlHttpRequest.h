#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// One plain-HTTP GET request over libcurl that can be sent several times; the handle keeps its
// connection (and what a proxy learnt about it) between sends, as a re-sent request should.
//
// Thread: one thread at a time (the prober's). No callbacks outlive perform().
class CurlHttpRequest {
 public:
  // Proxy-authentication schemes, with the values the credential prober keeps in its scheme sets.
  static constexpr uint32_t kAuthBasic = 1;
  static constexpr uint32_t kAuthNtlm = 2;
  static constexpr uint32_t kAuthDigest = 8;
  static constexpr uint32_t kAuthNegotiate = 16;

  struct Options {
    std::string url;    // "http://host:port/path"
    std::string proxy;  // "host:port"; empty = straight to the server, whatever the environment says
    std::string userAgent = "Tellurion";
    // Each phase (resolve+connect, and then any stall while sending or receiving) is bounded.
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds stallTimeout{30000};
  };

  struct Response {
    uint32_t error = 0;       // 0, or the prober's error number (see mapCurlError)
    int curlCode = 0;         // the CURLcode behind error
    std::string errorText;    // curl's text for curlCode (empty on success)
    long status = 0;          // HTTP status of the last response (0 when none arrived)
    std::string headers;      // raw header lines of the last response, CRLF-terminated
    std::string body;         // at most kMaxKeptBodyBytes of it
    uint32_t proxyAuthAvailable = 0;  // k-Auth bits offered in a Proxy-Authenticate header
  };

  // Logs read bodies only; a hostile server must not grow our memory without bound.
  static constexpr size_t kMaxKeptBodyBytes = 64u << 10;
  static constexpr size_t kMaxKeptHeaderBytes = 64u << 10;

  explicit CurlHttpRequest(const Options& options);
  ~CurlHttpRequest();
  CurlHttpRequest(const CurlHttpRequest&) = delete;
  CurlHttpRequest& operator=(const CurlHttpRequest&) = delete;

  // False when the handle could not be created or set up; openError() then tells why.
  bool valid() const;
  uint32_t openError() const;
  const std::string& openErrorText() const;

  // Credentials for the proxy with one k-Auth scheme; scheme 0 withdraws them.
  [[nodiscard]] bool setProxyCredentials(uint32_t scheme, const std::string& user,
                                         const std::string& password);

  // Sends the request once and waits for the whole response.
  Response perform();

  // The prober's error number for a CURLcode (the codes its log names, see winHttpErrorName).
  static uint32_t mapCurlError(int curlCode);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// curl_global_init exactly once per process, before the first handle.
void ensureCurlGlobalInit();
