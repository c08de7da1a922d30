#pragma once

#include <string>

namespace meshport::platform {

// The mark that a plug-in version is in use: a shared lock (flock) on "<version folder>/.inuse",
// held as long as the object lives. A loaded library can be deleted on Linux, so the clean-up of
// stale version folders takes this lock exclusively and skips a folder where it cannot; any
// number of loaded plug-ins share it. Move-only; the destructor releases it. Main thread.
class VersionFolderLock {
 public:
  static constexpr const char* kLockFileName = ".inuse";

  VersionFolderLock() = default;
  ~VersionFolderLock();
  VersionFolderLock(VersionFolderLock&& other) noexcept;
  VersionFolderLock& operator=(VersionFolderLock&& other) noexcept;
  VersionFolderLock(const VersionFolderLock&) = delete;
  VersionFolderLock& operator=(const VersionFolderLock&) = delete;

  // Takes the shared lock without waiting (creating the lock file). False, with errno in
  // `errorCode`, when the file cannot be opened or an exclusive holder (a clean-up) has it.
  [[nodiscard]] bool acquire(const std::string& versionFolder, int& errorCode);
  bool held() const { return mFd >= 0; }
  void release();

 private:
  int mFd = -1;
};

}  // namespace meshport::platform
