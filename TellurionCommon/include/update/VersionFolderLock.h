#pragma once

#include <string>

namespace tlupdate {

// A version folder's in-use lock: flock on "<folder>/.inuse". Every loaded plug-in holds it shared
// for as long as it runs (a loaded library can be deleted on Linux); the clean-up of stale
// versions takes it exclusively and skips a folder where it cannot, so neither side can miss the
// other. Both take it without waiting; the lock file is created when missing and opened without
// following a link. Move-only; the destructor releases the lock. One thread.
class VersionFolderLock {
 public:
  enum class Mode { Shared, Exclusive };
  enum class Result { Acquired, InUse, Failed };
  static constexpr const char* kLockFileName = ".inuse";

  VersionFolderLock() = default;
  ~VersionFolderLock();
  VersionFolderLock(VersionFolderLock&& other) noexcept;
  VersionFolderLock& operator=(VersionFolderLock&& other) noexcept;
  VersionFolderLock(const VersionFolderLock&) = delete;
  VersionFolderLock& operator=(const VersionFolderLock&) = delete;

  // `errorCode` is errno when the result is not Acquired (0 otherwise). InUse: a holder of the
  // other kind has the lock.
  Result tryAcquire(const std::string& folder, Mode mode, int& errorCode);
  void release();

 private:
  int mFd = -1;
};

}  // namespace tlupdate
