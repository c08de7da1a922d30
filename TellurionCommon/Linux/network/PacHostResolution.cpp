/*
 * Supplies the host helpers a PAC engine calls. pacResolveHostName returns a host's address as
 * text: a numeric address is accepted as it stands, and otherwise the name is resolved and its
 * first IPv4 result is used. pacGetIPAddress and pacIsResolvable are built on it, and pacIsInNet
 * compares IPv4 addresses under a mask. Failures come back as httperr codes.
 */
#include "PacHostResolution.h"

#include "HttpErrorCodes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {
constexpr uint32_t kResolveBufferSize = 254;

using AddrInfo = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;
}  // namespace

uint32_t pacResolveHostName(const char* host, char* buffer, uint32_t* size) {
  if (!host || !size) return httperr::kNameNotResolved;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  AddrInfo numeric(found, &freeaddrinfo);
  if (rc == 0) {
    // Already an address: handed back as it is.
    const size_t needed = std::strlen(host) + 1;
    if (!buffer || *size < needed) {
      *size = static_cast<uint32_t>(needed);
      return httperr::kInsufficientBuffer;
    }
    std::memcpy(buffer, host, needed);
    return 0;
  }
  // Only EAI_NONAME, meaning not a numeric address, leads on to the real lookup; any other error
  // ends here.
  if (rc != EAI_NONAME) return rc == EAI_MEMORY ? httperr::kNotEnoughMemory : httperr::kNameNotResolved;
  hints.ai_flags = 0;
  found = nullptr;
  rc = getaddrinfo(host, nullptr, &hints, &found);
  AddrInfo named(found, &freeaddrinfo);
  if (rc != 0) return rc == EAI_MEMORY ? httperr::kNotEnoughMemory : httperr::kNameNotResolved;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    // IPv6 results are passed over, so only an IPv4 address is returned.
    if (entry->ai_family != AF_INET) continue;
    if (!buffer || *size == 0) return httperr::kNameNotResolved;
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer, *size, nullptr, 0,
                    NI_NUMERICHOST) != 0)
      return httperr::kNameNotResolved;
    return 0;
  }
  return httperr::kNameNotResolved;
}

uint32_t pacGetIPAddress(char* buffer, uint32_t* size) {
  char name[kResolveBufferSize] = {};
  // The buffer starts zeroed and gethostname is given one byte less, so the name stays terminated
  // even when it is truncated.
  if (gethostname(name, sizeof name - 1) != 0) return httperr::kInternal;
  return pacResolveHostName(name, buffer, size);
}

bool pacIsResolvable(const char* host) {
  char buffer[kResolveBufferSize] = {};
  uint32_t size = kResolveBufferSize;
  return pacResolveHostName(host, buffer, &size) == 0;
}

bool pacIsInNet(const char* address, const char* destination, const char* mask) {
  if (!address || !destination || !mask) return false;
  in_addr a{}, d{}, m{};
  if (inet_pton(AF_INET, address, &a) != 1 || inet_pton(AF_INET, destination, &d) != 1)
    return false;
  // A mask that does not convert selects the whole address.
  if (inet_pton(AF_INET, mask, &m) != 1) m.s_addr = 0xFFFFFFFFu;
  return (a.s_addr & m.s_addr) == d.s_addr;
}
