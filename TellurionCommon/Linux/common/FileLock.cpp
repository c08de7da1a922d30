#include "FileLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::platform {
namespace {

struct flock wholeFileWriteLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however long it grows
  return lock;
}

bool isRegularFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Retries a call that a signal interrupted.
template <typename Call>
int retryOnInterrupt(Call call) {
  int rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    mFd = std::exchange(other.mFd, -1);
  }
  return *this;
}

FileLock::Result FileLock::tryAcquire(const std::string& path, int& errorCode) {
  release();
  // O_NONBLOCK: a pipe of that name must not hang the open; O_NOCTTY: nor become our terminal.
  int fd = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600); });
  if (fd < 0) {
    errorCode = errno;
    return errorCode == EISDIR ? Result::WrongKind : Result::Failed;
  }
  if (!isRegularFile(fd)) {
    errorCode = EINVAL;
    ::close(fd);
    return Result::WrongKind;
  }
  if (!lockDescriptor(fd, errorCode)) {
    ::close(fd);
    return (errorCode == EAGAIN || errorCode == EACCES) ? Result::HeldElsewhere : Result::Failed;
  }
  errorCode = 0;
  mFd = fd;
  return Result::Acquired;
}

bool FileLock::lockDescriptor(int fd, int& errorCode) {
  struct flock lock = wholeFileWriteLock();
  const int rc = retryOnInterrupt([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
  errorCode = rc == 0 ? 0 : errno;
  return rc == 0;
}

bool FileLock::isHeld(const std::string& path, int& errorCode) {
  int fd = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
  if (fd < 0) {
    errorCode = errno;
    return false;  // no file: nobody ever held it
  }
  if (!isRegularFile(fd)) {
    errorCode = EINVAL;
    ::close(fd);
    return false;  // not a lock file, so nobody can hold it as one
  }
  // F_OFD_GETLK only reports a conflicting lock; it takes none.
  struct flock lock = wholeFileWriteLock();
  int rc = retryOnInterrupt([&] { return ::fcntl(fd, F_OFD_GETLK, &lock); });
  errorCode = rc == 0 ? 0 : errno;
  ::close(fd);
  return rc == 0 && lock.l_type != F_UNLCK;
}

void FileLock::release() {
  if (mFd >= 0) {
    // Closing the only descriptor of the open file description drops its lock.
    ::close(mFd);
    mFd = -1;
  }
}

}  // namespace tl::platform
