#pragma once

#include <string>

#include "UniqueFd.h"

namespace tl {

namespace platform {
class OpenFolder;
}  // namespace platform

// A version folder's in-use lock: flock on "<folder>/.inuse". Every program that runs from a
// version folder holds it shared for as long as it runs (the host program) or is loaded (each
// plug-in library, VersionFolderInUse.h): a running program or a loaded library can be deleted
// on Linux. Whoever removes or replaces a version folder (the stale-version clean-up, the
// broker) takes it exclusively and leaves a folder whose lock it cannot take, so neither side can
// miss the other. Both take it without waiting.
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
// A refused exclusive lock must tell a program that runs from the folder (the version is in use,
// which the clean-up reports) from another remover at work there (a second clean-up or a broker,
// which the clean-up leaves it to), and flock() says only that the lock is held. So every
// exclusive taker first takes the remover's mark, an exclusive flock on the folder itself (on the
// open folder that the taker's OpenFolder holds, through a duplicate of its descriptor; no file):
// it is held by removers only, never by a program, and from before the in-use lock until the
// remover lets go of the folder, its removal included (closeLockFile() keeps it). A taker that finds the mark held answers Busy without touching the
// in-use file; one that holds the mark and finds the in-use lock held knows that a program holds
// it. What changes the mark: the remover's release() or destruction drops it, and so does its
// death (the kernel drops a flock with the open folder's last descriptor); a folder removed under it keeps it until then,
// so a taker that opened the folder before takes the mark only once the removal is over and then
// meets a folder without a name. On a file system that refuses a lock on a folder (ENOLCK,
// EOPNOTSUPP, EINVAL...), the exclusive taker goes on without the mark, and a refused in-use lock
// there is taken for a program's.
//
// The mark belongs to the open folder, so one OpenFolder is marked by one lock object at a time
// (a second object marking the same OpenFolder would share the mark, and its release drop it).
//
// Move-only; the destructor releases the lock. One thread per object.
class VersionFolderLock {
 public:
  enum class Mode { Shared, Exclusive };
  enum class Result {
    Acquired,
    InUse,   // a holder of the other kind has the in-use lock: for an exclusive taker, a program
    Busy,    // exclusive only: another remover holds the folder's remover's mark
    Failed,  // `errorCode` says why
  };
  static constexpr const char* kLockFileName = ".inuse";

  // `errorCode` is errno when the result is not Acquired (0 otherwise). `folder` is opened (following links, as its holders name it) and the
  // lock taken through it; a folder that no longer has that name once the lock is held (a remover
  // renamed it away, RetiredFolder.h, and closed its lock) is let go and the name opened again,
  // so that no program is admitted into a folder on its way out.
  Result tryAcquire(const std::string& folder, Mode mode, int& errorCode);
  // The same for a folder held open: the lock file is made and locked there, whatever has the
  // folder's name meanwhile (never through a link put in its place). `folder` may be closed after.
  Result tryAcquire(const platform::OpenFolder& folder, Mode mode, int& errorCode);
  // The remover's mark alone, for a folder that no program opens any more (a retired one, whose
  // removal a remover may have under way): Acquired, Busy or Failed.
  Result tryMark(const platform::OpenFolder& folder, int& errorCode);
  bool held() const { return mFd.valid(); }
  // Closes the in-use file, keeping the remover's mark: a removal closes the file before it goes
  // (RetiredFolder.h) and keeps other removers away until it is over.
  void closeLockFile();
  // Lets go of both.
  void release();

 private:
  // The in-use file's lock alone (the mark, when wanted, taken before).
  Result lockFile(const platform::OpenFolder& folder, Mode mode, int& errorCode);

  tl::platform::UniqueFd mFd;      // the in-use file, locked
  tl::platform::UniqueFd mMarkFd;  // the folder, marked (exclusive takers only)
};

}  // namespace tl
