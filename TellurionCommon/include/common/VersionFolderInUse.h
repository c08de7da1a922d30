#pragma once

#include "VersionFolderLock.h"

#include <string>

namespace tl {

// The in-use mark that a loaded plug-in library keeps on the version folder it lies in: the
// folder's VersionFolderLock, held shared from the library's load to its unload. The library's
// global set-up (NP_Initialize) makes it and its tear-down (NP_Shutdown) destroys it, whatever
// plug-in objects come and go in between: a browser keeps a library loaded before its first
// object and after its last (between pages), and the library's code, its "res/" and "lib/" are
// used from that folder all the while, so no clean-up or update may take it then.
//
// What changes it: the destruction lets go of the lock, and so does the process's end. A folder
// that cannot be marked (gone, a ".inuse" that is no plain file, a remover at work there) stays
// unmarked for the whole load: held() is false and error() says why, for the owner to log; the
// plug-in runs without the mark.
//
// Move-only. The thread of the NP_* entry points (the browser's main thread).
class VersionFolderInUse {
 public:
  // `libraryPath`: the library's own file, links resolved; the folder that holds it is marked.
  explicit VersionFolderInUse(const std::string& libraryPath);

  const std::string& folder() const { return mFolder; }
  bool held() const { return mLock.held(); }
  // errno of the failed attempt; 0 when held.
  int error() const { return mError; }

 private:
  std::string mFolder;
  VersionFolderLock mLock;
  int mError = 0;
};

}  // namespace tl
