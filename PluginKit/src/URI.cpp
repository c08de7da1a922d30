/*
 * Splits an address by cutting parts off the remaining text in this order: fragment, query,
 * scheme, login, port and host, leaving the path. toString joins the parts back. Query keys and
 * values are percent-decoded on the way in and re-encoded on the way out, in the map's key order.
 */
#include "URI.h"

#include "UrlText.h"

#include <cctype>
#include <cstdlib>

namespace FB {

std::string URI::url_decode(const std::string& text) { return tl::url::percentDecoded(text); }

// Keeps letters, digits and -_.~, and writes every other byte as % followed by two uppercase hex
// digits. So a space becomes %20 and "/" becomes %2F.
std::string URI::url_encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

URI URI::fromString(const std::string& text) {
  URI uri;
  std::string rest = text;
  // The fragment is cut first, so a '?' inside it does not start a query.
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    uri.fragment = rest.substr(hash + 1);
    rest.erase(hash);
  }
  size_t question = rest.find('?');
  if (question != std::string::npos) {
    std::string query = rest.substr(question + 1);
    rest.erase(question);
    size_t start = 0;
    // The loop uses <= so an empty query still runs once. Empty pairs, as in "a=1&&b=2", are
    // skipped, and a key without '=' gets an empty value.
    while (start <= query.size()) {
      size_t amp = query.find('&', start);
      std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      if (!pair.empty()) {
        size_t eq = pair.find('=');
        std::string key = url_decode(pair.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : url_decode(pair.substr(eq + 1));
        // The first occurrence of a key wins.
        uri.query_data.emplace(key, value);
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  // Without a scheme mark, the whole remaining text becomes the path.
  if (const auto split = tl::url::splitAtSchemeMark(rest)) {
    uri.protocol = std::string(split->scheme);
    rest = std::string(split->rest);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    uri.path = slash == std::string::npos ? std::string() : rest.substr(slash);
    // rfind keeps a login that itself contains '@' whole.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      uri.login = authority.substr(0, at);
      authority.erase(0, at + 1);
    }
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // A colon counts as a port only if it comes after any closing bracket. So "[::1]:8080" gives
    // port 8080 and domain "[::1]", while "[::1]" alone keeps its colons.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      // atoi gives 0 for a non-numeric port, which reads as no port.
      uri.port = std::atoi(authority.c_str() + colon + 1);
      authority.erase(colon);
    }
    uri.domain = authority;
  } else {
    uri.path = rest;
  }
  return uri;
}

std::string URI::toString() const {
  std::string out;
  // Without a protocol, the login, domain and port are not written either.
  if (!protocol.empty()) {
    out += protocol + "://";
    if (!login.empty()) out += login + "@";
    out += domain;
    if (port != 0) out += ":" + std::to_string(port);
  }
  out += path;
  if (!query_data.empty()) {
    char separator = '?';
    for (const auto& [key, value] : query_data) {
      out += separator;
      out += url_encode(key) + "=" + url_encode(value);
      separator = '&';
    }
  }
  // The fragment is written back as stored, without encoding.
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

}  // namespace FB
