/*
 * Finds the IPv4 address this machine sends from by default. defaultRouteInterface reads the
 * kernel's route table text and picks the default route of lowest metric that is up.
 * defaultRouteAddress then looks for that interface name among the getifaddrs entries and formats
 * the first IPv4 address it finds. A failure at either step gives an empty string.
 */
#include "DefaultRouteAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/route.h>
#include <netinet/in.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {
using IfAddrs = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

// The interface of the default route of lowest metric, empty when there is none. Lines:
// Iface Destination Gateway Flags RefCnt Use Metric Mask ... (hexadecimal fields).
std::string defaultRouteInterface(const std::string& routeTable) {
  std::ifstream table(routeTable);
  std::string line;
  std::getline(table, line);  // the heading
  std::string best;
  unsigned long bestMetric = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, mask;
    unsigned long flags = 0, refCount = 0, use = 0, metric = 0;
    // Flags are hexadecimal in the table and the other numeric fields are decimal, so std::dec is
    // switched back before metric is read.
    fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >>
        metric >> mask;
    if (!fields || destination != "00000000" || mask != "00000000" || !(flags & RTF_UP)) continue;
    // Strict less-than keeps the first of equal metrics; for routes of metric 600 and then 100,
    // the second interface wins.
    if (best.empty() || metric < bestMetric) {
      best = name;
      bestMetric = metric;
    }
  }
  return best;
}
}  // namespace

std::string defaultRouteAddress(const std::string& routeTable) {
  const std::string interface = defaultRouteInterface(routeTable);
  if (interface.empty()) return "";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  IfAddrs owner(list, &freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (interface != entry->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) return text;
  }
  return "";
}
