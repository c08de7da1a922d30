/*
 * Wraps one libcurl easy handle as a repeatable plain-HTTP GET. The constructor sets every option
 * once and records the first failure; the handle is then dropped, so valid() turns false and
 * perform() reports that error. perform() clears the shared Response, lets the header and body
 * callbacks fill it through the Impl pointer, then adds curl's code, status and offered proxy
 * schemes. Errors become the prober's numbers through mapCurlError.
 */
#include "CurlHttpRequest.h"

#include "HttpErrorCodes.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace {
using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Returning all bytes tells curl the data was taken; returning fewer would make it abort the
// transfer with a write error.
size_t appendLimited(std::string& target, const char* data, size_t bytes, size_t limit) {
  if (target.size() < limit) target.append(data, std::min(bytes, limit - target.size()));
  return bytes;  // the rest is read and dropped so the connection stays usable
}

// Keeps only the four schemes the prober knows; other bits curl reports are dropped.
uint32_t toSchemeBits(long curlAuth) {
  uint32_t bits = 0;
  if (curlAuth & CURLAUTH_BASIC) bits |= CurlHttpRequest::kAuthBasic;
  if (curlAuth & CURLAUTH_NTLM) bits |= CurlHttpRequest::kAuthNtlm;
  if (curlAuth & CURLAUTH_DIGEST) bits |= CurlHttpRequest::kAuthDigest;
  if (curlAuth & CURLAUTH_NEGOTIATE) bits |= CurlHttpRequest::kAuthNegotiate;
  return bits;
}
}  // namespace

// call_once makes concurrent first constructors wait until the single init is done.
void ensureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared with curl's callbacks as their user pointer; its heap address stays fixed for the
// request's life.
struct CurlHttpRequest::Impl {
  CurlHandle handle{nullptr, &curl_easy_cleanup};
  uint32_t openError = 0;
  std::string openErrorText;
  Response current;  // filled by the write callbacks during perform()

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    // A new status line (after an interim or a proxy's answer) starts a new header block.
    if (size * count >= 5 && std::string(data, 5) == "HTTP/") self->current.headers.clear();
    return appendLimited(self->current.headers, data, size * count, kMaxKeptHeaderBytes);
  }
  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    return appendLimited(static_cast<Impl*>(user)->current.body, data, size * count,
                         kMaxKeptBodyBytes);
  }

  // Records only the first failing option's error and text; later failures keep it, but each call
  // still returns its own outcome.
  bool set(CURLcode code) {
    if (code != CURLE_OK && openError == 0) {
      openError = mapCurlError(code);
      openErrorText = curl_easy_strerror(code);
    }
    return code == CURLE_OK;
  }
};

// On a failed curl_easy_init the handle stays null with kNotEnoughMemory and no option is set.
CurlHttpRequest::CurlHttpRequest(const Options& options) : mImpl(std::make_unique<Impl>()) {
  ensureCurlGlobalInit();
  mImpl->handle.reset(curl_easy_init());
  CURL* h = mImpl->handle.get();
  if (!h) {
    mImpl->openError = httperr::kNotEnoughMemory;
    mImpl->openErrorText = "curl_easy_init failed";
    return;
  }
  Impl& i = *mImpl;
  i.set(curl_easy_setopt(h, CURLOPT_URL, options.url.c_str()));
  i.set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http"));
  // An empty proxy switches off the environment's proxy too: a direct probe must be direct.
  i.set(curl_easy_setopt(h, CURLOPT_PROXY, options.proxy.c_str()));
  // An empty exception list also overrides the environment's no_proxy hosts.
  i.set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
  i.set(curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str()));
  // Keeps curl from using signals for its timeouts, as a handle on a non-main thread needs.
  i.set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  // Redirects are not followed, so status and headers are those of the first answer.
  i.set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  i.set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connectTimeout.count())));
  // A stall: less than one byte per second for the whole stall time.
  i.set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  // The option takes whole seconds: 30000 ms gives 30, 500 ms is raised to 1.
  i.set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(options.stallTimeout.count() / 1000))));
  i.set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::onHeader));
  i.set(curl_easy_setopt(h, CURLOPT_HEADERDATA, mImpl.get()));
  i.set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::onBody));
  i.set(curl_easy_setopt(h, CURLOPT_WRITEDATA, mImpl.get()));
  // Any failed option drops the handle, so a half-configured request is never sent.
  if (i.openError != 0) mImpl->handle.reset();
}

CurlHttpRequest::~CurlHttpRequest() = default;

bool CurlHttpRequest::valid() const { return mImpl->handle != nullptr; }
uint32_t CurlHttpRequest::openError() const { return mImpl->openError; }
const std::string& CurlHttpRequest::openErrorText() const { return mImpl->openErrorText; }

// Takes exactly one k-Auth value; a combination of bits matches no case.
bool CurlHttpRequest::setProxyCredentials(uint32_t scheme, const std::string& user,
                                          const std::string& password) {
  CURL* h = mImpl->handle.get();
  if (!h) return false;
  long curlScheme = CURLAUTH_NONE;
  switch (scheme) {
    case kAuthBasic: curlScheme = CURLAUTH_BASIC; break;
    case kAuthNtlm: curlScheme = CURLAUTH_NTLM; break;
    case kAuthDigest: curlScheme = CURLAUTH_DIGEST; break;
    case kAuthNegotiate: curlScheme = CURLAUTH_NEGOTIATE; break;
    default: break;
  }
  // Zero or an unknown scheme clears the credentials; only zero counts as success.
  if (curlScheme == CURLAUTH_NONE) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
    return scheme == 0;
  }
  // Stops at the first failing option, so the credentials may be only partly set when false is
  // returned.
  return curl_easy_setopt(h, CURLOPT_PROXYAUTH, curlScheme) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, user.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, password.c_str()) == CURLE_OK;
}

// Resetting current first keeps one send's headers and body out of the next.
CurlHttpRequest::Response CurlHttpRequest::perform() {
  mImpl->current = Response();
  CURL* h = mImpl->handle.get();
  if (!h) {
    // kInternal stands in only when no open error was recorded.
    mImpl->current.error = mImpl->openError ? mImpl->openError : httperr::kInternal;
    mImpl->current.errorText = mImpl->openErrorText;
    return mImpl->current;
  }
  const CURLcode code = curl_easy_perform(h);
  Response& r = mImpl->current;
  r.curlCode = code;
  if (code != CURLE_OK) {
    r.error = mapCurlError(code);
    r.errorText = curl_easy_strerror(code);
  }
  long status = 0;
  // Read even after a failed transfer, so a partial exchange still reports the last status, or 0.
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) r.status = status;
  long avail = 0;
  if (curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &avail) == CURLE_OK)
    r.proxyAuthAvailable = toSchemeBits(avail);
  return r;
}

// Takes an int so callers need not include curl; codes not listed map to kInternal.
uint32_t CurlHttpRequest::mapCurlError(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK: return 0;
    case CURLE_OUT_OF_MEMORY: return httperr::kNotEnoughMemory;
    case CURLE_OPERATION_TIMEDOUT: return httperr::kTimeout;
    case CURLE_URL_MALFORMAT: return httperr::kInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return httperr::kUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return httperr::kNameNotResolved;
    case CURLE_LOGIN_DENIED: return httperr::kLoginFailure;
    case CURLE_ABORTED_BY_CALLBACK: return httperr::kCancelled;
    case CURLE_COULDNT_CONNECT: return httperr::kCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return httperr::kConnectionError;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return httperr::kInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return httperr::kRedirectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return httperr::kSecureFailure;
    case CURLE_FILESIZE_EXCEEDED: return httperr::kHeaderSizeOverflow;
    default: return httperr::kInternal;
  }
}
