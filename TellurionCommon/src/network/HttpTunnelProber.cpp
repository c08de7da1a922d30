/*
 * Packs the results of two helper queries into TunnelProbeResult values: a plain request to host
 * and path, and a request sent through proxy that can ask for credentials through prompt.
 */
#include "HttpTunnelProber.h"

#include "HttpProxyHelper.h"

TunnelProbeResult HttpTunnelProber::probeDirect(const std::string& host, const std::string& path) {
  TunnelProbeResult result;
  // The helper returns its error code and reports a credential demand through the needsCredentials
  // reference.
  result.error = queryDirectHttpConnection(host, path, result.needsCredentials);
  return result;
}

TunnelProbeResult HttpTunnelProber::checkProxyCredentials(
    const std::string& host, const std::string& path, const std::string& proxy,
    CHttpProxyCredsHelper::CredentialsCallback prompt) {
  TunnelProbeResult result;
  result.error = queryProxyCredentialsWinHTTP(host, path, proxy, std::move(prompt),
                                              result.needsCredentials, result.username,
                                              result.password);
  return result;
}
