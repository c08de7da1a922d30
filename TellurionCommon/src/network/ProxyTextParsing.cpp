/*
 * Parses the text forms that proxy settings arrive in: a PAC script's answer, a configured
 * "host:port" or URL entry, a bypass list and a proxy script URI. All of them share splitHostPort,
 * which understands bracketed IPv6 hosts, and authorityOf, which strips scheme, path and user
 * information. isPort checks the port of each proxy that is accepted. Results go into
 * ProxySettingsMap keys "type", "hostname" and "port", or into ProxyAddress and ScriptUri values.
 */
#include "ProxyTextParsing.h"

#include "UrlText.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace proxytext {
namespace {
// A TCP port a proxy can listen on: 1 to 65535, digits only.
bool isPort(const std::string& text) {
  // The length check comes before std::stoul so that it cannot throw out_of_range on a long digit
  // string; "8080" passes, while "0", "70000" and "" fail.
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }) &&
         std::stoul(text) >= 1 && std::stoul(text) <= 65535;
}

// "host:port" or "[v6]:port" into host (no brackets) and port; the port may be missing.
void splitHostPort(const std::string& text, std::string& host, std::string& port) {
  host.clear();
  port.clear();
  // Bracketed form: "[::1]:8080" gives host "::1" and port "8080"; with no closing bracket both
  // stay empty.
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return;
    host = text.substr(1, close - 1);
    // Anything after "]" other than ":" leaves the port empty, and "[::1]:" gives an empty port,
    // which isPort later rejects.
    if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    return;
  }
  // A single colon separates host and port, so "proxy:3128" gives "proxy" and "3128".
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    host = text;
  } else if (text.find(':', colon + 1) != std::string::npos) {
    host = text;  // a bare IPv6 address: no port can be told apart
  } else {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
}

// The authority of a URL: between "://" and the first "/", "?" or "#", user information removed.
std::string authorityOf(const std::string& url) {
  const auto split = tl::url::splitAtSchemeMark(url);
  const std::string_view rest = split ? split->rest : std::string_view(url);
  std::string authority(rest.substr(0, rest.find_first_of("/?#")));
  const auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  return authority;
}
}  // namespace

// Entries separated by ";" are tried in order, and keywords are matched without regard to case.
// The first usable PROXY/HTTP/HTTPS or SOCKS/SOCKS4/SOCKS5 entry fills map and returns true. A
// DIRECT met before such an entry ends the search with false and map untouched. Unknown keywords,
// entries without an address and bad ports are skipped, so "PROXY a:0; SOCKS5 b:1080" gives type
// "socks", host "b" and port "1080".
bool parsePacAnswer(const std::string& answer, ProxySettingsMap& map) {
  std::vector<std::string> entries;
  boost::algorithm::split(entries, answer, boost::algorithm::is_any_of(";"));
  for (std::string entry : entries) {
    boost::algorithm::trim(entry);
    std::vector<std::string> words;
    boost::algorithm::split(words, entry, boost::algorithm::is_space(),
                            boost::algorithm::token_compress_on);
    // An entry that is empty after trimming splits into one empty word, hence the second test.
    if (words.empty() || words.front().empty()) continue;
    const std::string keyword = boost::algorithm::to_upper_copy(words.front());
    if (keyword == "DIRECT") return false;
    std::string type;
    if (keyword == "PROXY" || keyword == "HTTP" || keyword == "HTTPS") {
      type = "http";
    } else if (keyword == "SOCKS" || keyword == "SOCKS4" || keyword == "SOCKS5") {
      type = "socks";
    } else {
      continue;
    }
    if (words.size() < 2) continue;
    std::string host, port;
    splitHostPort(words[1], host, port);
    if (host.empty() || !isPort(port)) continue;
    map["type"] = type;
    map["hostname"] = host;
    map["port"] = port;
    return true;
  }
  return false;
}

// Only the text before the first ";" is split, on single spaces and without merging runs, so
// "PROXY  a:1" gives three tokens, the middle one empty.
std::vector<std::string> firstEntryTokens(const std::string& answer) {
  std::vector<std::string> tokens;
  boost::algorithm::split(tokens, answer.substr(0, answer.find(';')),
                          boost::algorithm::is_any_of(" "));
  return tokens;
}

std::string pacHostOfUrl(const std::string& url) {
  std::string host, port;
  splitHostPort(authorityOf(url), host, port);
  return host;
}

std::string urlScheme(const std::string& url) {
  const auto split = tl::url::splitAtSchemeMark(url);
  return split ? boost::algorithm::to_lower_copy(std::string(split->scheme)) : "";
}

std::optional<ProxyAddress> parseProxyAddress(const std::string& entry) {
  std::string text = boost::algorithm::trim_copy(entry);
  ProxyAddress address;
  address.scheme = urlScheme(text);
  splitHostPort(authorityOf(text), address.host, address.port);
  if (address.host.empty() || !isPort(address.port)) return std::nullopt;
  return address;
}

// Entries are separated by commas, spaces or tabs and compared without regard to case. "*" matches
// any non-empty host. Otherwise an entry's port is ignored and its leading dots are dropped, and
// it matches the host itself or any name ending in "." plus the entry. For example, ".example.com"
// matches "example.com" and "a.example.com" but not "badexample.com".
bool bypassesProxy(const std::string& host, const std::string& bypassList) {
  const std::string target = boost::algorithm::to_lower_copy(host);
  if (target.empty()) return false;
  std::vector<std::string> entries;
  boost::algorithm::split(entries, bypassList, boost::algorithm::is_any_of(", \t"),
                          boost::algorithm::token_compress_on);
  for (std::string entry : entries) {
    boost::algorithm::to_lower(entry);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string entryHost, entryPort;
    splitHostPort(entry, entryHost, entryPort);
    while (!entryHost.empty() && entryHost.front() == '.') entryHost.erase(0, 1);
    if (entryHost.empty()) continue;
    if (target == entryHost) return true;
    // Worked case: target "a.example.com" (13 chars) and entry "example.com" (11). The suffix
    // matches and target[1] is ".", so the result is true.
    if (target.size() > entryHost.size() &&
        target.compare(target.size() - entryHost.size(), entryHost.size(), entryHost) == 0 &&
        target[target.size() - entryHost.size() - 1] == '.')
      return true;
  }
  return false;
}

// Gives an empty scheme when uri has no scheme mark, and throws runtime_error for a scheme with
// any non-alphanumeric character. Only a "file" URI can get a localPath. The query and fragment
// are dropped, then an optional "localhost" prefix, and the path is percent-decoded. It must then
// be absolute, must not end in "/" and must hold no NUL; otherwise localPath stays empty.
ScriptUri parseScriptUri(const std::string& uri) {
  ScriptUri result;
  const auto split = tl::url::splitAtSchemeMark(uri);
  if (!split) return result;
  const std::string scheme(split->scheme);
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return std::isalnum(c); }))
    throw std::runtime_error("URI: invalid characters in protocol part");
  result.scheme = boost::algorithm::to_lower_copy(scheme);
  if (result.scheme != "file") return result;
  std::string path(split->rest.substr(0, split->rest.find_first_of("?#")));
  // "file://localhost/etc/x.pac" names this machine like "file:///etc/x.pac"; another host's
  // file is not a local path.
  if (path.rfind("localhost/", 0) == 0) path.erase(0, 9);
  path = tl::url::percentDecoded(path);
  // A "%00" would cut the path where the C library reads it, naming another file.
  if (path.empty() || path.front() != '/' || path.back() == '/' ||
      path.find('\0') != std::string::npos) {
    return result;
  }
  result.localPath = path;
  return result;
}

}  // namespace proxytext
