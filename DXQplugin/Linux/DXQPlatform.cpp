/*
 * Answers process queries from Linux: the id via getpid, and the executable path from the
 * /proc/<pid>/exe link.
 */
#include "DXQPlatform.h"

#include <unistd.h>

#include <climits>

namespace DXQ {
namespace platform {

uint64_t currentProcessId() { return static_cast<uint64_t>(::getpid()); }

std::string executableOfProcess(uint64_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char path[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  // A length filling the whole buffer may be truncated, so it is treated as unreadable.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace platform
}  // namespace DXQ
