#include "FileLock.h"

#include <cerrno>
#include <utility>

#include "UniqueFd.h"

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

}  // namespace

FileLock::Result FileLock::tryAcquire(const std::string& path, int& errorCode) {
  release();
  // O_NONBLOCK: a pipe of that name must not hang the open; O_NOCTTY: nor become our terminal.
  UniqueFd fd(retryOnEintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600); }));
  if (!fd.valid()) {
    errorCode = errno;
    return errorCode == EISDIR ? Result::WrongKind : Result::Failed;
  }
  if (!isRegularFile(fd.get())) {
    errorCode = EINVAL;
    return Result::WrongKind;
  }
  if (!lockDescriptor(fd.get(), errorCode)) {
    return (errorCode == EAGAIN || errorCode == EACCES) ? Result::HeldElsewhere : Result::Failed;
  }
  errorCode = 0;
  mFd = std::move(fd);
  return Result::Acquired;
}

bool FileLock::lockDescriptor(int fd, int& errorCode) {
  struct flock lock = wholeFileWriteLock();
  const int rc = retryOnEintr([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
  errorCode = rc == 0 ? 0 : errno;
  return rc == 0;
}

bool FileLock::isHeld(const std::string& path, int& errorCode) {
  const UniqueFd fd(retryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
  if (!fd.valid()) {
    errorCode = errno;
    return false;  // no file: nobody ever held it
  }
  if (!isRegularFile(fd.get())) {
    errorCode = EINVAL;
    return false;  // not a lock file, so nobody can hold it as one
  }
  // F_OFD_GETLK only reports a conflicting lock; it takes none.
  struct flock lock = wholeFileWriteLock();
  const int rc = retryOnEintr([&] { return ::fcntl(fd.get(), F_OFD_GETLK, &lock); });
  errorCode = rc == 0 ? 0 : errno;
  return rc == 0 && lock.l_type != F_UNLCK;
}

// Closing the only descriptor of the open file description drops its lock.
void FileLock::release() { mFd.reset(); }

}  // namespace tl::platform
