/*
 * Provides two host helpers. The first reads the page's address by walking window, then location,
 * then href through the scripting objects, and returns an empty string at the first step that is
 * missing or has the wrong type. The second parses the first entry of a browser's proxy answer
 * into a settings map.
 */
#include "BrowserHost.h"

#include <cctype>
#include <cstdlib>

namespace FB {

std::string BrowserHost::getPageURL() {
  JSObjectPtr window = getDOMWindow();
  if (!window) return std::string();
  variant location;
  if (!window->getProperty("location", &location) || !location.is<JSObjectPtr>()) {
    return std::string();
  }
  variant href;
  if (!location.get<JSObjectPtr>()->getProperty("href", &href) || !href.is<std::string>()) {
    return std::string();
  }
  return href.get<std::string>();
}

namespace {
std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}
}  // namespace

// Returns true and leaves settings untouched for an empty answer or DIRECT, and false for an entry
// it cannot read. Example: "PROXY cache:3128; DIRECT" keeps "PROXY cache:3128", which gives type
// "http", hostname "cache" and port "3128".
bool BrowserHost::parseProxyAnswer(const std::string& answer,
                                   std::map<std::string, std::string>& settings) {
  // Browsers answer one entry or a "; "-joined list; the first one is the browser's choice.
  std::string entry = trim(answer.substr(0, answer.find(';')));
  if (entry.empty() || entry == "DIRECT") return true;
  size_t blank = entry.find(' ');
  if (blank == std::string::npos) return false;
  std::string kind = entry.substr(0, blank);
  std::string hostPort = trim(entry.substr(blank + 1));
  std::string type;
  if (kind == "PROXY" || kind == "HTTP" || kind == "HTTPS") {
    type = "http";
  } else if (kind == "SOCKS" || kind == "SOCKS4" || kind == "SOCKS5") {
    type = "socks";
  } else {
    return false;
  }
  // rfind makes the last colon split off the port. An empty host, an empty port, or a port with
  // any non-digit is refused before settings is written.
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) return false;
  std::string port = hostPort.substr(colon + 1);
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  settings["type"] = type;
  settings["hostname"] = hostPort.substr(0, colon);
  settings["port"] = port;
  return true;
}

}  // namespace FB
