#include "WpadDiscovery.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <libpsl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace {
using AddrInfo = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

bool resolves(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  AddrInfo owner(found, &freeaddrinfo);
  return rc == 0 && found != nullptr;
}

// The Public Suffix List as the system keeps it up to date (package publicsuffix), else the copy
// built into libpsl. Loaded once; read-only afterwards, so any thread may use it.
const psl_ctx_t* publicSuffixes() {
  static const std::unique_ptr<psl_ctx_t, decltype(&psl_free)> latest(psl_latest(nullptr),
                                                                         &psl_free);
  return latest ? latest.get() : psl_builtin();
}

void addDomain(std::vector<std::string>& domains, std::string domain) {
  boost::algorithm::to_lower(domain);
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  if (domain.empty() || std::find(domains.begin(), domains.end(), domain) != domains.end()) return;
  domains.push_back(domain);
}
}  // namespace

std::vector<std::string> wpadCandidateHosts(const std::vector<std::string>& domains) {
  std::vector<std::string> hosts;
  for (std::string domain : domains) {
    boost::algorithm::to_lower(domain);
    while (!domain.empty() && domain.back() == '.') domain.pop_back();
    // Above the registrable domain ("example.co.uk") the names belong to registries or to
    // strangers: whoever owns "wpad.co.uk" would pick our proxy. A domain that is itself a
    // public suffix (or unknown to the list's rules) gives no candidate at all.
    const char* registrable = psl_registrable_domain(publicSuffixes(), domain.c_str());
    if (registrable == nullptr) continue;
    const std::string last = registrable;
    for (;;) {
      const std::string host = "wpad." + domain;
      if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
      const auto dot = domain.find('.');
      if (domain == last || dot == std::string::npos) break;
      domain = domain.substr(dot + 1);
    }
  }
  return hosts;
}

std::vector<std::string> localDnsDomains(const std::string& resolvConfPath) {
  std::vector<std::string> domains;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &found);
    AddrInfo owner(found, &freeaddrinfo);
    std::string canonical = (rc == 0 && found && found->ai_canonname) ? found->ai_canonname : name;
    const auto dot = canonical.find('.');
    if (dot != std::string::npos) addDomain(domains, canonical.substr(dot + 1));
  }
  std::ifstream conf(resolvConfPath);
  std::string line;
  while (std::getline(conf, line)) {
    std::istringstream words(line);
    std::string keyword, domain;
    words >> keyword;
    if (keyword != "search" && keyword != "domain") continue;
    while (words >> domain) addDomain(domains, domain);
  }
  return domains;
}

std::string discoverWpadUrlByDns() {
  for (const std::string& host : wpadCandidateHosts(localDnsDomains())) {
    if (resolves(host)) return "http://" + host + "/wpad.dat";
  }
  return "";
}
