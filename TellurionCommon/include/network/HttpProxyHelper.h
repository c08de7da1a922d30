#pragma once

#include "BrowserAgent.h"  // ProxySettingsMap
#include "CHttpProxyCredsHelper.h"

#include <cstdint>
#include <memory>
#include <string>

class IProxySettingsSource;

// The name of a prober error number for the log ("ERROR_WINHTTP_TIMEOUT"...), else its digits.
std::string winHttpErrorName(uint32_t code);

// Can the web server be reached without a proxy? Sends one GET to host:port/path, straight, with
// 2-second limits. Returns 0 with needs407 false when the server answered by itself.
int queryDirectHttpConnection(const std::string& host, const std::string& path, bool& needs407,
                              int port = CHttpProxyCredsHelper::kDefaultPort);

// Which credentials does the proxy accept for host:port/path? 0 when the proxy lets the request
// through; username/password then hold the accepted credentials if it asked for some.
int queryProxyCredentialsWinHTTP(const std::string& host, const std::string& path,
                                 const std::string& proxyServer,
                                 CHttpProxyCredsHelper::CredentialsCallback callback,
                                 bool& needsCredentials, std::string& username,
                                 std::string& password,
                                 int port = CHttpProxyCredsHelper::kDefaultPort);

// Writes the user's proxy-script URL into urlOut (cut to 1023 bytes) when one is configured.
// True when the settings could be read. settings null = the system's settings.
bool queryProxySettingsForCurrentUser(std::string& urlOut,
                                      const IProxySettingsSource* settings = nullptr);

// Fetches the user's http/https proxy script and evaluates it for url; fills "type",
// "hostname" and "port" of map when the script names a proxy, else leaves the map unchanged.
void ExtractProxyviahttpprotocol(const std::string& url, ProxySettingsMap& map,
                                 const IProxySettingsSource* settings = nullptr);
