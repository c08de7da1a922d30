#include "VersionFolderLock.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl {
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

VersionFolderLock::Result VersionFolderLock::tryAcquire(const std::string& folder, Mode mode,
                                                        int& errorCode) {
  release();
  errorCode = 0;
  const std::string path = folder + "/" + kLockFileName;
  const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  // Each round follows a deletion or replacement of the file by someone else, so it ends.
  for (;;) {
    // O_NONBLOCK: a pipe of that name must not hang the open.
    tl::platform::UniqueFd fd(tl::platform::retryOnEintr([&] {
      return ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    }));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      errorCode = !fd.valid() ? errno : EINVAL;
      fd.reset();
      if (mode == Mode::Exclusive && removeLeftover(path, errorCode)) continue;
      return Result::Failed;
    }
    if (tl::platform::retryOnEintr([&] { return ::flock(fd.get(), operation); }) != 0) {
      errorCode = errno;
      return errorCode == EWOULDBLOCK ? Result::InUse : Result::Failed;
    }
    struct stat atPath {};
    if (::lstat(path.c_str(), &atPath) == 0 && sameFile(opened, atPath)) {
      mFd = std::move(fd);
      return Result::Acquired;
    }
    // Deleted or replaced between the open and the lock: what it locked guards nothing; the
    // descriptor closes with this round.
  }
}

// Closing the only descriptor drops the lock.
void VersionFolderLock::release() { mFd.reset(); }

}  // namespace tl
