#include "ExtractionFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace broker::platform {

bool ExtractionFolder::open(const std::string& path, int& errorCode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  mFd.reset(fd);
  return true;
}

bool ExtractionFolder::makeFolder(const std::string& relative, int& errorCode) const {
  if (::mkdirat(mFd.get(), relative.c_str(), 0755) == 0) return true;
  errorCode = errno;
  if (errorCode != EEXIST) return false;
  struct stat status {};
  if (::fstatat(mFd.get(), relative.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
    return true;
  }
  errorCode = ENOTDIR;
  return false;
}

}  // namespace broker::platform
