#pragma once

#include <string>
#include <vector>

// WPAD discovery by DNS: the first of "wpad.<domain>" that resolves, for the machine's own domain
// and the resolver's search domains, walking each domain up to its registrable domain (by the
// Public Suffix List, never a public suffix), gives "http://wpad.<domain>/wpad.dat". Empty
// when none resolves. DHCP (option 252) is not asked: on Linux its answer stays inside the DHCP
// client.
// Blocks the calling thread for the name lookups.
std::string discoverWpadUrlByDns();

// The candidate host names in the order they are tried, for the given domains.
std::vector<std::string> wpadCandidateHosts(const std::vector<std::string>& domains);

// The machine's domain (from its canonical name) and the search domains of resolvConfPath.
std::vector<std::string> localDnsDomains(const std::string& resolvConfPath = "/etc/resolv.conf");
