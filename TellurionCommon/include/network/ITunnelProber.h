#pragma once

#include "CHttpProxyCredsHelper.h"  // CredentialsCallback

#include <string>

// What one HTTP probe toward the tunnel server found.
struct TunnelProbeResult {
  int error = 0;                  // 0: the server (or the proxy) gave a usable answer
  bool needsCredentials = false;  // the answer was a 407: the proxy wants credentials
  std::string username;           // credential check only: the credentials the proxy accepted
  std::string password;
};

// The HTTP requests of the tunnel's proxy check, behind an interface so that the check's
// fallback order can be followed without a network. HttpTunnelProber is the real one.
// Thread: called on the tunnelled call's worker; each call blocks it for the network (and a
// credential check also for as long as `prompt` waits).
class ITunnelProber {
 public:
  virtual ~ITunnelProber() = default;

  // One GET straight to host:443 + path (no proxy).
  [[nodiscard]] virtual TunnelProbeResult probeDirect(const std::string& host,
                                                      const std::string& path) = 0;

  // A GET to host:443 + path through proxy ("host:port"); when the proxy wants credentials,
  // asks `prompt` for them, a bounded number of times. error 0: the proxy let the request
  // through (with the returned credentials when it wanted some).
  [[nodiscard]] virtual TunnelProbeResult checkProxyCredentials(
      const std::string& host, const std::string& path, const std::string& proxy,
      CHttpProxyCredsHelper::CredentialsCallback prompt) = 0;
};
