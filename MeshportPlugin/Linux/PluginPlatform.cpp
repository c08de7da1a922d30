/*
 * Checks that a folder opens as a directory and reads the effective user's account name, both
 * through plain POSIX calls, with failures reported by value.
 */
#include "PluginPlatform.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace meshport::platform {

namespace {
// Room for one password-database record (name, password field, gecos, home, shell).
constexpr std::size_t kPasswdRecordBytes = 16u << 10;
}  // namespace

bool setLibrarySearchFolder(const std::string& folder, int& errorCode) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  ::close(fd);
  errorCode = 0;
  return true;
}

std::string accountName() {
  std::vector<char> buffer(kPasswdRecordBytes);
  struct passwd record {};
  struct passwd* found = nullptr;
  // getpwuid_r gives ERANGE when the record outgrows the buffer; that, an unknown uid and a
  // missing name all answer the empty string.
  if (::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return std::string();
  }
  std::string name(found->pw_name);
  if (name.size() > kMaxAccountNameBytes) name.resize(kMaxAccountNameBytes);
  return name;
}

}  // namespace meshport::platform
