#pragma once

#include "ITunnelProber.h"

// The tunnel's probes over HTTP (queryDirectHttpConnection and queryProxyCredentialsWinHTTP),
// with their 2-second limits and their log lines. Holds no state; any thread.
class HttpTunnelProber : public ITunnelProber {
 public:
  TunnelProbeResult probeDirect(const std::string& host, const std::string& path) override;
  TunnelProbeResult checkProxyCredentials(
      const std::string& host, const std::string& path, const std::string& proxy,
      CHttpProxyCredsHelper::CredentialsCallback prompt) override;
};
