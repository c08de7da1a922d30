#pragma once

#include "HttpErrorCodes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CurlHttpRequest;

// One HTTP GET to port 443 (plain HTTP, no TLS) of the service's web server, straight or through
// one named proxy, and the bounded loop that sends it, reads the status and, when the proxy asks
// for authentication, obtains credentials from a callback and sends again.
//
// Thread: built, run and destroyed on one thread (the tunnelled call's worker); blocks it for
// the network and for as long as the credentials callback waits. No state is shared.
class CHttpProxyCredsHelper {
 public:
  // (proxy server, user name out, password out). Returning both texts empty means the user
  // cancelled. May be empty only for a direct probe or while authentication is disabled.
  using CredentialsCallback = std::function<void(std::string, std::string&, std::string&)>;

  static constexpr int kDefaultPort = 443;
  static constexpr int32_t kProxyTries = 5;
  // The check's result when the user cancelled the credentials prompt.
  static constexpr uint32_t kErrorCancelled = httperr::kCancelled;
  // The check's result when the tries ran out (ERROR_INVALID_FUNCTION).
  static constexpr uint32_t kErrorTriesExhausted = 1;

  // host: bare host name or address; proxyServer: "host:port", empty for a direct probe.
  // port is the web server's port (443 unless a test stands the server elsewhere).
  CHttpProxyCredsHelper(std::string host, std::string path, std::string proxyServer,
                        std::string httpMethod, bool disableAuth,
                        CredentialsCallback showProxyCredsUIfn, int port = kDefaultPort);
  virtual ~CHttpProxyCredsHelper();
  CHttpProxyCredsHelper(const CHttpProxyCredsHelper&) = delete;
  CHttpProxyCredsHelper& operator=(const CHttpProxyCredsHelper&) = delete;

  // 0 when a usable answer came (200, 400, or 407 while authentication is disabled);
  // kErrorTriesExhausted when the tries ran out; kErrorCancelled when the user cancelled;
  // otherwise the error met while opening the request.
  uint32_t check();

  // Asks the callback once; false when the user cancelled (both texts empty).
  bool getUserCredentials();
  uint32_t getAuthSchemefromResponse();
  // One scheme bit of `schemes` to answer the proxy with, or 0. Typed credentials go with the
  // strongest scheme that carries them (NTLM, Digest, Basic); Negotiate only when nothing was
  // typed, since here it can only present the user's Kerberos ticket.
  static uint32_t chooseAuthScheme(uint32_t schemes, bool credentialsTyped);
  std::string getHeadersfromResponse();
  std::string getBodyfromResponse();
  void logHTTPresponse();
  void openInternetHandles();
  void closeInternetHandles();

  bool getNeedsCredentials() const { return mNeedsCredentials; }
  uint32_t getAuthScheme() const { return mAuthSchemes; }
  void setAuthScheme(uint32_t schemes) { mAuthSchemes = schemes; }
  std::string getUsername() const { return mUsername; }
  std::string getPassword() const { return mPasswd; }

 private:
  // What one send of the request settled.
  enum class Attempt {
    Accepted,             // a usable answer (200, or 400 from the web server)
    TryAgain,             // a failed transfer, another status, or credentials to send again
    CredentialsDeferred,  // the proxy wants credentials while authentication is disabled
    Cancelled,            // the user cancelled the credentials prompt
  };

  // The steps of check(), in their order: the request must have opened; credentials go with it
  // once the proxy asked (false: the user cancelled); one send and what its answer means.
  bool requestReady();
  bool offerCredentials();
  Attempt sendOnce();
  Attempt onProxyAuthenticationRequired();
  void recordError(uint32_t error, const std::string& operation, const std::string& detail);

  std::unique_ptr<CurlHttpRequest> mRequest;  // null while not open
  CredentialsCallback mShowProxyCredsUIfn;
  std::string mUrl;          // the web server's host
  std::string mProxyServer;  // empty: no proxy
  std::string mPath;
  std::string mUsername;
  std::string mPasswd;
  std::string mHttpMethod;
  uint32_t mLastError = 0;
  bool mNeedsCredentials = false;
  bool mDisableAuth;
  uint32_t mAuthSchemes = 0;
  int32_t mTriesRemaining = kProxyTries;
  bool mIsDirectProbe;
  int mPort;
  std::string mLastHeaders;  // of the last response
  std::string mLastBody;
  uint32_t mLastAuthAvailable = 0;  // schemes the last response offered
};
