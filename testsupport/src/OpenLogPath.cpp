#include "TestEnvironment.h"

#include "TLLogger.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Alone in its source, without the test environment's set-up before main, so that a helper
// program started by a test can look up its own log and keep the folders the test gave it.
namespace tltest {

std::vector<std::string> openLogPaths(const std::string& prefix) {
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error) continue;  // the iterator's own descriptor, closed by now
    const std::string name = target.filename().string();
    if (name.rfind(prefix, 0) == 0 && target.extension() == ".log") paths.push_back(target.string());
  }
  std::sort(paths.begin(), paths.end());
  // A file opened twice (a writer that holds a second descriptor of it) is one file.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

std::string openLogPath(const std::string& prefix) {
  // The process logger makes its file at its first use, which may be this look-up's.
  TLLogger::instance();
  const std::vector<std::string> paths = openLogPaths(prefix);
  return paths.empty() ? std::string() : paths.front();
}

}  // namespace tltest
