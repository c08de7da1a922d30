#pragma once

#include <string>

#include "UniqueFd.h"

namespace tl::platform {

// An exclusive advisory lock on a file (an open-file-description lock, fcntl F_OFD_SETLK), taken
// without waiting. The kernel drops it when the descriptor closes, including when the holding
// process dies, so a crash leaves no stale lock. Two descriptors of one process conflict like two
// processes do. Move-only; the destructor releases the lock.
class FileLock {
 public:
  enum class Result {
    Acquired,
    HeldElsewhere,  // another descriptor holds the lock
    WrongKind,      // the path names something other than a regular file (a folder, a pipe)
    Failed,         // the file cannot be opened or locked; `errorCode` says why
  };


  // Opens (creating) `path` and tries to lock it in one step. `errorCode` is errno (0 on success).
  Result tryAcquire(const std::string& path, int& errorCode);
  // True when some descriptor (of this process or another) holds the lock on `path`. Only asks
  // the kernel and takes nothing, so a concurrent tryAcquire() never fails because of it.
  static bool isHeld(const std::string& path, int& errorCode);
  // Takes the lock on the file `fd` is open on, without waiting; it lasts until that open file
  // is closed. False when it cannot, `errorCode` then saying why (EAGAIN or EACCES: another
  // descriptor holds it).
  static bool lockDescriptor(int fd, int& errorCode);
  bool held() const { return mFd.valid(); }
  void release();

 private:
  UniqueFd mFd;
};

}  // namespace tl::platform
