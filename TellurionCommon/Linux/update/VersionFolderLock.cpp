/*
 * Takes a shared or exclusive flock on the lock file inside a version folder without waiting,
 * holding it through one owned descriptor that moves between objects and whose close drops the
 * lock.
 */
#include "VersionFolderLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tlupdate {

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

VersionFolderLock::Result VersionFolderLock::tryAcquire(const std::string& folder, Mode mode,
                                                        int& errorCode) {
  release();
  errorCode = 0;
  const std::string path = folder + "/" + kLockFileName;
  // O_NOFOLLOW makes a link in place of the lock file fail the open with ELOOP instead of locking
  // its target.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    errorCode = errno;
    return Result::Failed;
  }
  if (::flock(fd, (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    errorCode = errno;
    ::close(fd);
    // Only EWOULDBLOCK means another holder; errorCode then still carries it.
    return errorCode == EWOULDBLOCK ? Result::InUse : Result::Failed;
  }
  mFd = fd;
  return Result::Acquired;
}

void VersionFolderLock::release() {
  if (mFd >= 0) {
    ::close(mFd);  // closing the only descriptor drops the lock
    mFd = -1;
  }
}

}  // namespace tlupdate
