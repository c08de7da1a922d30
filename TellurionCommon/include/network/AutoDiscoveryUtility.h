#pragma once

#include <cstdint>
#include <string>

// SIP OPTIONS reachability probe over UDP: tells whether the conferencing service answers SIP
// over plain UDP from this machine. Free functions over process-wide state; logs under
// "autodisc".
//
// Thread: probes must not overlap (the only caller runs them one after another on the engine
// event thread). A probe runs a sender thread and a receiver thread of its own and joins both
// before startDiscovery() returns.

// Outcomes of a probe.
constexpr int kDiscoveryAnswered = 3028;     // the destination answered the request
constexpr int kDiscoveryUnreachable = 3029;  // no answer, or the destination's port is closed
constexpr int kDiscoveryNotPossible = 3030;  // empty destination, or the receiver failed

// Sends one OPTIONS request to destAddress:destPort (a name or dotted IPv4 address; a port
// number or service name) up to three times, one second apart, and returns the outcome.
// Only a datagram from the destination's address and port that starts with "SIP/2.0 " and
// carries the request's Call-ID counts as an answer. Blocks for one to three seconds.
int startDiscovery(std::string destAddress, std::string destPort, std::string localAddress,
                   std::string fromUser, std::string toUser);

// The sender's body (run by startDiscovery() on a thread of its own); its result is not used.
int doRequest(std::string destAddress, std::string destPort, std::string localAddress,
              std::string fromUser, std::string toUser);

// The request text, with a fresh random number and the current time of day.
std::string buildOptionsRequest(const std::string& host, const std::string& localAddress,
                                const std::string& fromUser, const std::string& toUser);
// The same with the random number and the time of day given, so the layout can be checked.
std::string buildOptionsRequest(const std::string& host, const std::string& localAddress,
                                const std::string& fromUser, const std::string& toUser,
                                uint32_t randomNumber, uint32_t timeOfDayMillis);

// |N(0,1) * 10^8|, truncated, from a process-wide mt19937 seeded once with the time in seconds.
// Any thread.
int generateRandomNumber();
// Whole milliseconds since local midnight.
int getTimeOfDayMillis();
