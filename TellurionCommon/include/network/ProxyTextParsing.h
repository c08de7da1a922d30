#pragma once

#include "BrowserAgent.h"  // ProxySettingsMap

#include <optional>
#include <string>
#include <vector>

// Text rules shared by the proxy lookups: proxy-script answers, configured proxy entries, the
// bypass list and proxy-script URLs. Pure functions; any thread.
namespace proxytext {

// Reads a FindProxyForURL answer such as "PROXY host:8080; DIRECT". Entries are taken in order;
// "PROXY", "HTTP" and "HTTPS" entries give "type" "http", "SOCKS"/"SOCKS4"/"SOCKS5" give "socks".
// The first usable entry decides: a proxy entry with a host and a numeric port sets "type",
// "hostname" and "port" and the result is true; a "DIRECT" entry ends the search with no proxy.
// Unusable entries are skipped. Without a proxy the map is left as it was.
bool parsePacAnswer(const std::string& answer, ProxySettingsMap& map);

// The tokens of a FindProxyForURL answer as the log shows them: the first ";" entry split at
// every blank, neighbouring blanks giving empty tokens ("" gives one empty token).
std::vector<std::string> firstEntryTokens(const std::string& answer);

// The host that FindProxyForURL receives for a URL: without scheme, user, port or IPv6
// brackets. A URL without "://" is taken as starting with its host.
std::string pacHostOfUrl(const std::string& url);

// The lower-case scheme before "://", empty when there is none.
std::string urlScheme(const std::string& url);

struct ProxyAddress {
  std::string scheme;  // lower case, empty when the entry names none ("socks5", "http", ...)
  std::string host;    // without brackets and without user information
  std::string port;    // digits
};
// A configured proxy entry: "host:port", "scheme://[user[:password]@]host:port[/]". Empty
// without a host or a numeric port.
std::optional<ProxyAddress> parseProxyAddress(const std::string& entry);

// True when the bypass list (comma- or blank-separated: "*", host names, ".domain" or "domain"
// for the domain and its hosts, addresses; a ":port" on an entry is ignored) names the host.
bool bypassesProxy(const std::string& host, const std::string& bypassList);

struct ScriptUri {
  std::string scheme;     // lower case, empty when the text has no "://"
  std::string localPath;  // for "file" URLs: the percent-decoded absolute path, else empty (also when it holds a NUL)
};
// Takes a proxy-script URL apart; throws std::runtime_error
// "URI: invalid characters in protocol part" for a scheme with other than letters and digits.
ScriptUri parseScriptUri(const std::string& uri);

}  // namespace proxytext
