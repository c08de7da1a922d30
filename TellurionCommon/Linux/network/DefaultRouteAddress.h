#pragma once

#include <string>

// The IPv4 address of the interface that holds the default route (the one of lowest metric), as
// numeric text: the address this machine goes out on. Empty when there is no default route or
// that interface has no IPv4 address. routeTable: the kernel's IPv4 routing table in the text
// form of /proc. Any thread; reads the system's state at each call.
std::string defaultRouteAddress(const std::string& routeTable = "/proc/net/route");
