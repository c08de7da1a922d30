#include "VersionFolderLock.h"

#include "OpenFolder.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl {

namespace {

// Whether `path` (followed) still leads to the folder held open.
bool stillNamed(const std::string& path, const platform::OpenFolder& folder) {
  struct stat there {};
  struct stat held {};
  return ::stat(path.c_str(), &there) == 0 && ::fstat(folder.descriptor(), &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

}  // namespace

VersionFolderLock::Result VersionFolderLock::tryAcquire(const std::string& folder, Mode mode, int& errorCode) {
  // Each round follows a rename of the folder by someone else (a remover retires it), so it ends.
  for (;;) {
    platform::OpenFolder open;
    if (!open.openFollowing(folder, errorCode)) {
      release();
      return Result::Failed;
    }
    const Result result = tryAcquire(open, mode, errorCode);
    if (result != Result::Acquired || stillNamed(folder, open)) return result;
    // Retired between the open and the lock: a lock there holds a folder on its way out.
    release();
  }
}

VersionFolderLock::Result VersionFolderLock::tryAcquire(const platform::OpenFolder& folder, Mode mode,
                                                        int& errorCode) {
  release();
  errorCode = 0;
  if (mode == Mode::Exclusive && tryMark(folder, errorCode) == Result::Busy) return Result::Busy;
  // A folder that takes no lock is worked without the mark (see the header).
  errorCode = 0;
  const Result result = lockFile(folder, mode, errorCode);
  if (result != Result::Acquired) release();
  return result;
}

VersionFolderLock::Result VersionFolderLock::tryMark(const platform::OpenFolder& folder, int& errorCode) {
  release();
  errorCode = 0;
  // A duplicate of the folder's descriptor, not a new open of it: a FUSE file system opens a
  // folder again by its path, which a remover may have taken away meanwhile (ENOENT), and the
  // mark must answer Busy then, not fail. The duplicate keeps the open folder, and with it the
  // mark, for as long as this object holds it, whatever becomes of `folder`.
  platform::UniqueFd mark(platform::retryOnEintr([&] { return ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0); }));
  if (!mark.valid()) {
    errorCode = errno;
    return Result::Failed;
  }
  if (platform::retryOnEintr([&] { return ::flock(mark.get(), LOCK_EX | LOCK_NB); }) != 0) {
    errorCode = errno;
    return errorCode == EWOULDBLOCK ? Result::Busy : Result::Failed;
  }
  mMarkFd = std::move(mark);
  return Result::Acquired;
}

VersionFolderLock::Result VersionFolderLock::lockFile(const platform::OpenFolder& folder, Mode mode,
                                                      int& errorCode) {
  const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  // Each round follows a deletion or replacement of the file by someone else, so it ends.
  for (;;) {
    // O_NONBLOCK: a pipe of that name must not hang the open.
    platform::UniqueFd fd(platform::retryOnEintr([&] {
      return ::openat(folder.descriptor(), kLockFileName,
                      O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    }));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      errorCode = !fd.valid() ? errno : EINVAL;
      fd.reset();
      // What stands there and is no plain file goes: a link itself, never what it leads to.
      const platform::OpenFolder::Kind there = folder.kindOf(kLockFileName);
      if (mode == Mode::Exclusive && there != platform::OpenFolder::Kind::File &&
          there != platform::OpenFolder::Kind::Missing && folder.removeAll(kLockFileName, errorCode)) {
        continue;
      }
      return Result::Failed;
    }
    if (platform::retryOnEintr([&] { return ::flock(fd.get(), operation); }) != 0) {
      errorCode = errno;
      return errorCode == EWOULDBLOCK ? Result::InUse : Result::Failed;
    }
    if (folder.holds(kLockFileName, fd.get())) {
      mFd = std::move(fd);
      return Result::Acquired;
    }
    // Deleted or replaced between the open and the lock: what it locked guards nothing; the
    // descriptor closes with this round.
  }
}

void VersionFolderLock::closeLockFile() { mFd.reset(); }

// Closing the in-use file's only descriptor drops its lock.
void VersionFolderLock::release() {
  mFd.reset();
  // The mark is on the open folder that `folder`'s descriptor shares: let go of it explicitly, as
  // closing the duplicate alone leaves it while that descriptor stays open.
  if (mMarkFd.valid()) (void)::flock(mMarkFd.get(), LOCK_UN);
  mMarkFd.reset();
}

}  // namespace tl
