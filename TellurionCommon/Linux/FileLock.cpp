/*
 * Takes and probes an exclusive advisory lock on a file with flock, without waiting. tryAcquire()
 * opens or creates the file, locks it, and keeps the descriptor only on success. release() unlocks
 * and closes it, and runs from the destructor and the move assignment. isHeld() opens the file
 * separately and briefly tries a shared lock to see whether another holder exists.
 */
#include "FileLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tl::platform {

FileLock::~FileLock() { release(); }

// The source is left at -1, so its destructor and release() touch no descriptor.
FileLock::FileLock(FileLock&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    mFd = std::exchange(other.mFd, -1);
  }
  return *this;
}

FileLock::Result FileLock::tryAcquire(const std::string& path, int& errorCode) {
  // Any lock this object held is dropped first, so a failed attempt leaves it holding none.
  release();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    errorCode = errno;
    return Result::Failed;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    errorCode = errno;
    ::close(fd);
    // Only EWOULDBLOCK means another holder; any other errno is a real failure.
    return errorCode == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
  }
  errorCode = 0;
  mFd = fd;
  return Result::Acquired;
}

bool FileLock::isHeld(const std::string& path, int& errorCode) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorCode = errno;
    return false;  // no file: nobody ever held it
  }
  int rc;
  do {
    // A shared lock is refused only while an exclusive one is held, so two probes at once do not
    // see each other.
    rc = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  errorCode = rc == 0 ? 0 : errno;
  bool held = rc != 0 && errorCode == EWOULDBLOCK;
  ::close(fd);  // closing drops the probe's own shared lock
  return held;
}

void FileLock::release() {
  if (mFd >= 0) {
    ::flock(mFd, LOCK_UN);
    ::close(mFd);
    mFd = -1;
  }
}

}  // namespace tl::platform
