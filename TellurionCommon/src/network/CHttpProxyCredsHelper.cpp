/*
 * Checks whether an HTTP request reaches a host, either directly or through a given proxy, and
 * collects proxy credentials when the proxy asks for them. The constructor opens one
 * CurlHttpRequest. check() then loops, each turn offering stored credentials, sending once and
 * classifying the answer, until the answer is accepted, deferred or cancelled, or the tries run
 * out. Every failure is stored in mLastError, which requestReady() and check() read back. A 407
 * answer stores the offered schemes in mAuthSchemes, and the next turn's offerCredentials() sets
 * them on the request.
 */
#include "CHttpProxyCredsHelper.h"

#include "CurlHttpRequest.h"
#include "HttpErrorCodes.h"
#include "HttpProxyHelper.h"
#include "LogRedaction.h"
#include "TLLogger.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <vector>

namespace {
// A direct probe gives up quickly: a server that does not answer in this time is not reachable.
constexpr std::chrono::milliseconds kDirectProbeTimeout{2000};

const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

CHttpProxyCredsHelper::CHttpProxyCredsHelper(std::string host, std::string path,
                                             std::string proxyServer, std::string httpMethod,
                                             bool disableAuth,
                                             CredentialsCallback showProxyCredsUIfn, int port)
    : mShowProxyCredsUIfn(std::move(showProxyCredsUIfn)),
      mUrl(std::move(host)),
      mProxyServer(std::move(proxyServer)),
      mPath(std::move(path)),
      mHttpMethod(std::move(httpMethod)),
      mDisableAuth(disableAuth),
      mIsDirectProbe(mProxyServer.empty()),
      mPort(port) {
  // A direct probe gets exactly one send, since it only asks whether the server answers without a
  // proxy.
  if (mIsDirectProbe) mTriesRemaining = 1;
  TL_INFO_LOG("proxy", "");
  // A failure here stays in mLastError and leaves mRequest null, which makes check() return at
  // once.
  openInternetHandles();
}

CHttpProxyCredsHelper::~CHttpProxyCredsHelper() {
  TL_INFO_LOG("proxy", "");
  closeInternetHandles();
}

void CHttpProxyCredsHelper::recordError(uint32_t error, const std::string& operation,
                                        const std::string& detail) {
  mLastError = error;
  TL_INFO_LOG("proxy", "WinHTTP operation error " << winHttpErrorName(error) << " while performing "
                                                   << operation
                                                   << (detail.empty() ? "" : " (" + detail + ")"));
}

void CHttpProxyCredsHelper::openInternetHandles() {
  CurlHttpRequest::Options options;
  options.url = "http://" + mUrl + ":" + std::to_string(mPort) + mPath;
  options.proxy = mProxyServer;
  TL_INFO_LOG("proxy", "Have we been asked to disable authentication? mDisableAuth :"
                           << boolText(mDisableAuth));
  if (mIsDirectProbe) {
    TL_INFO_LOG("proxy", "We are a HTTP probe to check for direct connections, we are shortening "
                         "the winhttp timeouts");
    options.connectTimeout = kDirectProbeTimeout;
    options.stallTimeout = kDirectProbeTimeout;
  }
  // Plain HTTP to the TLS port: the web server's tunnel paths answer this request unencrypted.
  mRequest = std::make_unique<CurlHttpRequest>(options);
  if (!mRequest->valid()) {
    recordError(mRequest->openError(),
                "curl_easy_init/curl_easy_setopt( " + mHttpMethod + " " + options.url +
                    (mIsDirectProbe ? ", no proxy" : ", proxy " + mProxyServer) + " )",
                mRequest->openErrorText());
    // Dropping the unusable request is what requestReady() tests for.
    mRequest.reset();
  }
}

void CHttpProxyCredsHelper::closeInternetHandles() { mRequest.reset(); }

uint32_t CHttpProxyCredsHelper::check() {
  TL_DEBUG_LOG("proxy", "");
  if (!requestReady()) return mLastError;
  bool accepted = false;
  // Every outcome of sendOnce() uses up one try, except the retry with a shortened username after
  // a 407.
  while (!accepted && mTriesRemaining > 0) {
    if (!offerCredentials()) {
      mLastError = kErrorCancelled;
      return mLastError;
    }
    switch (sendOnce()) {
      case Attempt::Accepted:
        accepted = true;
        break;
      case Attempt::TryAgain:
        break;
      case Attempt::CredentialsDeferred:
        // The proxy wants credentials but this helper was told not to ask for them, so check()
        // returns 0 while getNeedsCredentials() reports true.
        return 0;
      case Attempt::Cancelled:
        mLastError = kErrorCancelled;
        return mLastError;
    }
  }
  // The response is not logged for a missing handle or an unresolved name, where nothing was
  // received.
  if (mLastError != httperr::kIncorrectHandleState && mLastError != httperr::kNameNotResolved)
    logHTTPresponse();
  if (accepted) return 0;
  mLastError = kErrorTriesExhausted;
  return kErrorTriesExhausted;
}

// True only with no recorded error and an open request. A null request with no recorded error is
// reported as an incorrect handle state, so check() never returns 0 for a request that was never
// sent.
bool CHttpProxyCredsHelper::requestReady() {
  if (mLastError == 0 && mRequest) return true;
  if (mLastError == 0) mLastError = httperr::kIncorrectHandleState;
  TL_ERROR_LOG("proxy", "Error = " << mLastError
                                   << " initing the winHTTP library to connect. The winHTTP "
                                      "handles are not valid. We are exiting.");
  return false;
}

bool CHttpProxyCredsHelper::offerCredentials() {
  // Before the first 407 no scheme is known, and a direct probe never authenticates, so the
  // request goes out without credentials.
  if (mAuthSchemes == 0 || mIsDirectProbe) return true;
  // Stored credentials, such as a name shortened after a 407, are reused without prompting. The
  // user is asked only when both texts are empty, and a cancel stops the check.
  if (mUsername.empty() && mPasswd.empty() && !getUserCredentials()) return false;
  const uint32_t scheme = chooseAuthScheme(mAuthSchemes, true);
  // A failed set-up is only recorded and the send still goes ahead; a later 200 or 400 resets
  // mLastError to 0.
  if (!mRequest->setProxyCredentials(scheme, mUsername, mPasswd))
    recordError(httperr::kInternal,
                "curl_easy_setopt( CURLOPT_PROXYAUTH " + std::to_string(scheme) +
                    ", CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD )",
                "no usable authentication scheme");
  return true;
}

CHttpProxyCredsHelper::Attempt CHttpProxyCredsHelper::sendOnce() {
  const CurlHttpRequest::Response response = mRequest->perform();
  // Kept because the 407 handling and logHTTPresponse() read them after this call returns.
  mLastHeaders = response.headers;
  mLastBody = response.body;
  mLastAuthAvailable = response.proxyAuthAvailable;
  if (response.error != 0) {
    recordError(response.error, "curl_easy_perform( " + mHttpMethod + " " + mUrl + ":" +
                                    std::to_string(mPort) + mPath + " )",
                response.errorText);
    // A transport error costs a try and is retried. Only errors other than a resend request or a
    // timeout get the extra error log.
    --mTriesRemaining;
    if (response.error != httperr::kResendRequest && response.error != httperr::kTimeout)
      TL_ERROR_LOG("proxy", "We can't read the response header, let's try again to see if we "
                            "can succeed on the next attempt");
    return Attempt::TryAgain;
  }
  const long status = response.status;
  if (status == 200) {
    mLastError = 0;
    TL_INFO_LOG("proxy", "The resource was successfully retrieved.");
    --mTriesRemaining;
    return Attempt::Accepted;
  }
  // A 400 is accepted exactly like a 200: mLastError is cleared and the loop in check() ends.
  if (status == 400) {
    TL_INFO_LOG("proxy", "ORAX returned a 400 response, which is a valid response to our "
                         "webproxy credential validation check.");
    --mTriesRemaining;
    mLastError = 0;
    return Attempt::Accepted;
  }
  // A 407 is the only status whose try count is decided by its handler rather than here.
  if (status == 407) return onProxyAuthenticationRequired();
  TL_INFO_LOG("proxy", "Status code is not 200 or 407, we are going to retry, not sure what "
                       "else we can do. Status code = "
                           << status);
  TL_INFO_LOG("proxy", "We are going to retry again. Tries remaining = " << mTriesRemaining);
  --mTriesRemaining;
  return Attempt::TryAgain;
}

CHttpProxyCredsHelper::Attempt CHttpProxyCredsHelper::onProxyAuthenticationRequired() {
  // Set before the deferral below, so the caller still learns of the 407 although check() then
  // returns 0.
  mNeedsCredentials = true;
  mAuthSchemes = getAuthSchemefromResponse();
  logHTTPresponse();
  if (mDisableAuth) {
    TL_INFO_LOG("proxy", "We have disabled authentication for this request, but we need "
                         "credentials. We'll retrieve them on our next request. Our purpose "
                         "is complete!");
    // The response was already logged above; once mRequest is null, getBodyfromResponse() returns
    // empty and this helper cannot send again.
    closeInternetHandles();
    return Attempt::CredentialsDeferred;
  }
  // The next send carries typed credentials (the prompt follows).
  chooseAuthScheme(mAuthSchemes, true);
  const auto at = mUsername.find('@');
  // A name such as "name@realm" is retried once as "name" with the same password, and this retry
  // uses up no try.
  if (at != std::string::npos) {
    const std::string shortName = mUsername.substr(0, at);
    TL_INFO_LOG("proxy", "Trying again with " << shortName << " instead of " << mUsername
                                              << " without prompting the user.");
    mUsername = shortName;
    return Attempt::TryAgain;
  }
  TL_INFO_LOG("proxy",
              "The previous set of credentials didn't work. We are going to prompt again.");
  // Rejected credentials are never sent again: a cancel here ends the check.
  if (!getUserCredentials()) return Attempt::Cancelled;
  TL_INFO_LOG("proxy", "We are going to retry again. Tries remaining = " << mTriesRemaining);
  --mTriesRemaining;
  return Attempt::TryAgain;
}

bool CHttpProxyCredsHelper::getUserCredentials() {
  TL_DEBUG_LOG("proxy", "");
  // With no tries left there is nothing to send, so the prompt is skipped and true keeps the
  // current credentials; the loop in check() then ends on the try count.
  if (mTriesRemaining <= 0) return true;
  std::string user, password;
  // Without a callback both texts stay empty, which counts as a cancel below.
  if (mShowProxyCredsUIfn) mShowProxyCredsUIfn(mProxyServer, user, password);
  TL_DEBUG_LOG("proxy", "mShowProxyCredsUIfn returned from asking: " << user);
  if (user.empty() && password.empty()) {
    TL_INFO_LOG("proxy", "The user has cancelled the dialog! We are ending the credential check.");
    return false;
  }
  // A new answer replaces both texts: keeping an old password beside a new name would send a
  // pair the user never entered.
  mUsername = user;
  mPasswd = password;
  return true;
}

uint32_t CHttpProxyCredsHelper::getAuthSchemefromResponse() {
  // Curl's own bitmask of offered schemes wins. The header scan is only a fallback, and taking it
  // leaves kInternal in mLastError.
  if (mLastAuthAvailable != 0) return mLastAuthAvailable;
  recordError(httperr::kInternal, "curl_easy_getinfo( CURLINFO_PROXYAUTH_AVAIL )",
              "no scheme reported, reading the headers");
  struct Known {
    const char* text;
    uint32_t bit;
  };
  static const Known kKnown[] = {{"Proxy-Authenticate: Negotiate", CurlHttpRequest::kAuthNegotiate},
                                 {"Proxy-Authenticate: Kerberos", CurlHttpRequest::kAuthNegotiate},
                                 {"Proxy-Authenticate: NTLM", CurlHttpRequest::kAuthNtlm},
                                 {"Proxy-Authenticate: Digest", CurlHttpRequest::kAuthDigest},
                                 {"Proxy-Authenticate: Basic", CurlHttpRequest::kAuthBasic}};
  std::vector<std::string> lines;
  const std::string headers = getHeadersfromResponse();
  boost::algorithm::split(lines, headers, boost::algorithm::is_any_of("\n"));
  uint32_t schemes = 0;
  for (const std::string& line : lines) {
    for (const Known& known : kKnown) {
      // A case-sensitive substring test, so one line can set several bits and Kerberos maps to the
      // Negotiate bit. For example, lines offering NTLM and Basic give kAuthNtlm | kAuthBasic.
      if (line.find(known.text) != std::string::npos) {
        TL_INFO_LOG("proxy", known.text << " header found in the line " << LogRedaction::HttpAnswer(line));
        schemes |= known.bit;
      }
    }
  }
  return schemes;
}

uint32_t CHttpProxyCredsHelper::chooseAuthScheme(uint32_t schemes, bool credentialsTyped) {
  struct Choice {
    uint32_t bit;
    const char* log;
  };
  // Strongest first. Negotiate cannot carry a typed name and password here (it only presents
  // a Kerberos ticket), so a proxy that offers it beside Basic would refuse the right ones.
  static const Choice kForTypedCredentials[] = {
      {CurlHttpRequest::kAuthNtlm, "Auth Scheme match = WINHTTP_AUTH_SCHEME_NTLM"},
      {CurlHttpRequest::kAuthDigest, "Auth Scheme match = WINHTTP_AUTH_SCHEME_DIGEST"},
      {CurlHttpRequest::kAuthBasic, "Auth Scheme match = WINHTTP_AUTH_SCHEME_BASIC"}};
  static const Choice kForTicket[] = {
      {CurlHttpRequest::kAuthNegotiate, "Auth Scheme match = WINHTTP_AUTH_SCHEME_NEGOTIATE"}};
  const auto pick = [schemes](const auto& choices) -> uint32_t {
    for (const Choice& choice : choices) {
      if (schemes & choice.bit) {
        TL_INFO_LOG("proxy", choice.log);
        return choice.bit;
      }
    }
    return 0;
  };
  // Example: an offer of Negotiate and Basic with typed credentials yields kAuthBasic. When none
  // of the listed bits is set, the result is 0.
  return credentialsTyped ? pick(kForTypedCredentials) : pick(kForTicket);
}

std::string CHttpProxyCredsHelper::getHeadersfromResponse() {
  TL_INFO_LOG("proxy", "Logging headers received: \n");
  return mLastHeaders;
}

std::string CHttpProxyCredsHelper::getBodyfromResponse() {
  // After closeInternetHandles() the stored body is no longer reported.
  if (!mRequest) return "";
  TL_INFO_LOG("proxy", "Contents retrieved: ");
  return mLastBody;
}

void CHttpProxyCredsHelper::logHTTPresponse() {
  const std::string headers = getHeadersfromResponse();
  const std::string body = getBodyfromResponse();
  // The answer may carry a session (a cookie), credentials, or an address with a password or a
  // signed query (a redirect's "Location", a link in the body).
  TL_INFO_LOG("proxy", "Headers received:\n");
  TL_INFO_LOG("proxy", LogRedaction::HttpAnswer(headers));
  TL_INFO_LOG("proxy", "Contents retrieved:\n");
  TL_INFO_LOG("proxy", LogRedaction::HttpAnswer(body));
}
