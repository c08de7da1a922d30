#include "VersionFolderLock.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tlupdate {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes what stands at `path` when it is there and is not a plain file: a link itself, never
// its target; a folder with everything in it. False, errno in `errorCode`, when there is nothing
// of that kind to remove or it cannot be removed.
bool removeLeftover(const std::string& path, int& errorCode) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return false;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) errorCode = ec.value();
  return !ec;
}

}  // namespace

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
  const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  // Each round follows a deletion or replacement of the file by someone else, so it ends.
  for (;;) {
    // O_NONBLOCK: a pipe of that name must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      errorCode = fd < 0 ? errno : EINVAL;
      if (fd >= 0) ::close(fd);
      if (mode == Mode::Exclusive && removeLeftover(path, errorCode)) continue;
      return Result::Failed;
    }
    if (::flock(fd, operation) != 0) {
      errorCode = errno;
      ::close(fd);
      return errorCode == EWOULDBLOCK ? Result::InUse : Result::Failed;
    }
    struct stat atPath {};
    if (::lstat(path.c_str(), &atPath) == 0 && sameFile(opened, atPath)) {
      mFd = fd;
      return Result::Acquired;
    }
    // Deleted or replaced between the open and the lock: what it locked guards nothing.
    ::close(fd);
  }
}

void VersionFolderLock::release() {
  if (mFd >= 0) {
    ::close(mFd);  // closing the only descriptor drops the lock
    mFd = -1;
  }
}

}  // namespace tlupdate
