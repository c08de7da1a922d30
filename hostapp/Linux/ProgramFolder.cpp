#include "ProgramFolder.h"

#include "TLLogger.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace hostapp::platform {
namespace {
// The longest path readlink() is asked for; a longer one fails to resolve instead of being cut.
constexpr std::size_t kMaxPathBytes = 4096;
}  // namespace

std::string programFolder() {
  std::vector<char> path(kMaxPathBytes + 1);
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), kMaxPathBytes);
  if (length <= 0 || static_cast<std::size_t>(length) >= kMaxPathBytes) {
    TL_ERROR_LOG("appctrl", "Cannot find the program's own file: " << std::strerror(errno));
    return std::string();
  }
  std::string text(path.data(), static_cast<std::size_t>(length));
  return text.substr(0, text.find_last_of('/') + 1);
}

}  // namespace hostapp::platform
