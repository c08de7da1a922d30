#pragma once

#include <cstdint>
#include <functional>
#include <set>

// What a server of the process really listens on, as the kernel lists the process's sockets,
// rather than what the server says of itself. Needs only the standard library, so that a fuzzer
// built apart from the tests can use it too.
namespace tltest {
// The TCP ports (IPv4 and IPv6) on which a socket of this process listens.
std::set<uint16_t> listeningPorts();
// Runs `open` (a server's start) and answers the port on which the process listens since; 0 when
// it listens on no new port.
uint16_t portOpenedBy(const std::function<void()>& open);
}  // namespace tltest
