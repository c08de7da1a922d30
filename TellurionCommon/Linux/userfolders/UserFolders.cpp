#include "UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tl::platform {

namespace {

// Room for one password-database record at first (name, password field, gecos, home, shell);
// doubled while the C library answers ERANGE, up to a size no real record comes near.
constexpr std::size_t kFirstRecordBytes = 16u << 10;
constexpr std::size_t kMostRecordBytes = 1u << 20;

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The variable's value when it is an absolute path, else "".
std::string absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return isAbsolute(value) ? std::string(value) : std::string();
}

std::string passwordDatabaseHome() {
  for (std::size_t size = kFirstRecordBytes; size <= kMostRecordBytes; size *= 2) {
    std::vector<char> buffer(size);
    struct passwd record {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) continue;
    if (error != 0 || found == nullptr || !isAbsolute(found->pw_dir)) return {};
    return found->pw_dir;
  }
  return {};
}

// $<variable> when absolute, else <home><belowHome>, else "".
std::string baseFolder(const char* variable, const char* belowHome) {
  std::string folder = absoluteVariable(variable);
  if (!folder.empty()) return folder;
  const std::string home = userHome();
  return home.empty() ? std::string() : home + belowHome;
}

}  // namespace

std::string userHome() {
  std::string home = absoluteVariable("HOME");
  return home.empty() ? passwordDatabaseHome() : home;
}

std::string userDataHome() { return baseFolder("XDG_DATA_HOME", "/.local/share"); }

std::string userConfigHome() { return baseFolder("XDG_CONFIG_HOME", "/.config"); }

std::string userRuntimeDir() { return absoluteVariable("XDG_RUNTIME_DIR"); }

}  // namespace tl::platform
