#pragma once

#include <string>

namespace tlupdate::platform {

// The exclusive side of a version folder's in-use lock: flock(LOCK_EX) on "<folder>/<name>",
// taken without waiting. Loaded plug-ins hold the same file shared, so this fails while any of
// them runs from the folder. The lock file is opened without following a link. Move-only; the
// destructor releases the lock. One thread.
class ExclusiveFolderLock {
 public:
  enum class Result { Acquired, InUse, Failed };

  ExclusiveFolderLock() = default;
  ~ExclusiveFolderLock();
  ExclusiveFolderLock(ExclusiveFolderLock&& other) noexcept;
  ExclusiveFolderLock& operator=(ExclusiveFolderLock&& other) noexcept;
  ExclusiveFolderLock(const ExclusiveFolderLock&) = delete;
  ExclusiveFolderLock& operator=(const ExclusiveFolderLock&) = delete;

  // Creates the lock file when missing. `errorCode` is errno for Failed (0 otherwise).
  Result tryAcquire(const std::string& folder, const std::string& name, int& errorCode);
  void release();

 private:
  int mFd = -1;
};

}  // namespace tlupdate::platform
