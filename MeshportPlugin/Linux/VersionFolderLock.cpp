/*
 * Holds a shared, non-blocking flock on a lock file inside a version folder through one owned
 * descriptor. acquire drops any earlier lock first, a move hands the descriptor over and leaves
 * the source at -1, and release or destruction closes it.
 */
#include "VersionFolderLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace meshport::platform {

VersionFolderLock::~VersionFolderLock() { release(); }

VersionFolderLock::VersionFolderLock(VersionFolderLock&& other) noexcept
    : mFd(std::exchange(other.mFd, -1)) {}

VersionFolderLock& VersionFolderLock::operator=(VersionFolderLock&& other) noexcept {
  if (this != &other) {
    release();
    mFd = std::exchange(other.mFd, -1);
  }
  return *this;
}

bool VersionFolderLock::acquire(const std::string& versionFolder, int& errorCode) {
  release();
  const std::string path = versionFolder + "/" + kLockFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  // With LOCK_NB an exclusive holder makes this fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    errorCode = errno;
    ::close(fd);
    return false;
  }
  mFd = fd;
  errorCode = 0;
  return true;
}

void VersionFolderLock::release() {
  if (mFd >= 0) {
    ::close(mFd);  // closing the only descriptor drops the lock
    mFd = -1;
  }
}

}  // namespace meshport::platform
