#pragma once

#include <string>

namespace tl::platform {

// An exclusive advisory lock on a file (flock), taken without waiting. The kernel drops it when
// the descriptor closes, including when the holding process dies, so a crash leaves no stale lock.
// Move-only; the destructor releases the lock.
class FileLock {
 public:
  enum class Result { Acquired, HeldElsewhere, Failed };

  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating) `path` and tries to lock it in one step. On Failed, `errorCode` is errno.
  Result tryAcquire(const std::string& path, int& errorCode);
  // True when some open file description (this process or another) holds a lock on `path`.
  static bool isHeld(const std::string& path, int& errorCode);
  bool held() const { return mFd >= 0; }
  int fd() const { return mFd; }
  void release();

 private:
  int mFd = -1;
};

}  // namespace tl::platform
