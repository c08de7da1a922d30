#include "TestEnvironment.h"

#include "TLLogger.h"

#include <filesystem>

// Alone in its source, without the test environment's set-up before main, so that a helper
// program started by a test can look up its own log and keep the folders the test gave it.
namespace tltest {

std::string openLogPath(const std::string& prefix) {
  // The process logger makes its file at its first use, which may be this look-up's.
  TLLogger::instance();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error) continue;  // the iterator's own descriptor, closed by now
    const std::string name = target.filename().string();
    if (name.rfind(prefix, 0) == 0 && target.extension() == ".log") return target.string();
  }
  return "";
}

}  // namespace tltest
