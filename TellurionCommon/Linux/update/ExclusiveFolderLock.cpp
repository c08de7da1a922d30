/*
 * Takes and drops the exclusive flock on a folder's lock file; the open descriptor is the lock, so
 * a move hands it over and closing it releases the lock.
 */
#include "ExclusiveFolderLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tlupdate::platform {

ExclusiveFolderLock::~ExclusiveFolderLock() { release(); }

ExclusiveFolderLock::ExclusiveFolderLock(ExclusiveFolderLock&& other) noexcept
    : mFd(std::exchange(other.mFd, -1)) {}

ExclusiveFolderLock& ExclusiveFolderLock::operator=(ExclusiveFolderLock&& other) noexcept {
  if (this != &other) {
    release();
    mFd = std::exchange(other.mFd, -1);
  }
  return *this;
}

ExclusiveFolderLock::Result ExclusiveFolderLock::tryAcquire(const std::string& folder,
                                                            const std::string& name,
                                                            int& errorCode) {
  // A lock already held is dropped first, so one object never holds two.
  release();
  errorCode = 0;
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    errorCode = errno;
    return Result::Failed;
  }
  // With LOCK_NB, a lock held by another open file answers EWOULDBLOCK at once instead of
  // blocking.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close can overwrite it.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Result::InUse;
    errorCode = error;
    return Result::Failed;
  }
  mFd = fd;
  return Result::Acquired;
}

void ExclusiveFolderLock::release() {
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
}

}  // namespace tlupdate::platform
