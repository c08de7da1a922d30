#pragma once

#include <string>

#include "UniqueFd.h"

namespace tl {

namespace platform {
class OpenFolder;
}  // namespace platform

// A version folder's in-use lock: flock on "<folder>/.inuse". Every program that runs from a
// version folder (the host program, both plug-ins) holds it shared for as long as it runs (a
// running program or a loaded library can be deleted on Linux); whoever removes or replaces a
// version folder (the stale-version clean-up, the broker) takes it exclusively and leaves a
// folder whose lock it cannot take, so neither side can miss the other. Both take it without
// waiting.
//
// The lock is on the file that is at "<folder>/.inuse" once it is held: holders delete that file
// with its folder, and a file opened before such a deletion and locked after it would exclude no
// one (the next taker makes a new file). So the locked file is compared with the one at the path
// and the attempt starts again when they differ. The file is made when missing and never
// followed as a link. A ".inuse" that is not a plain file (a link, a folder, anything else left
// there) holds no lock: a shared taker fails on it; an exclusive one, which changes the folder
// anyway, removes it (never what it leads to) and makes the file afresh, so that no leftover
// blocks updates for good.
//
// Move-only; the destructor releases the lock. One thread per object.
class VersionFolderLock {
 public:
  enum class Mode { Shared, Exclusive };
  enum class Result { Acquired, InUse, Failed };
  static constexpr const char* kLockFileName = ".inuse";

  // `errorCode` is errno when the result is not Acquired (0 otherwise). InUse: a holder of the
  // other kind has the lock. `folder` is opened (following links, as its holders name it) and the
  // lock taken through it; a folder that no longer has that name once the lock is held (a remover
  // renamed it away, RetiredFolder.h, and closed its lock) is let go and the name opened again,
  // so that no program is admitted into a folder on its way out.
  Result tryAcquire(const std::string& folder, Mode mode, int& errorCode);
  // The same for a folder held open: the lock file is made and locked there, whatever has the
  // folder's name meanwhile (never through a link put in its place). `folder` may be closed after.
  Result tryAcquire(const platform::OpenFolder& folder, Mode mode, int& errorCode);
  bool held() const { return mFd.valid(); }
  void release();

 private:
  tl::platform::UniqueFd mFd;
};

}  // namespace tl
