#pragma once

#include "OpenFolder.h"
#include "VersionFolderLock.h"

#include <string>

// The marks under which the broker sets an old folder aside in its staging folder
// ("<version>.partial") while it places a new one with two plain renames, on a file system that
// cannot swap two folders in one step: the old version folder as `kVersionSetAside`, the old
// content-sharing plug-in's folder (<company>/DXQplugin/<version>) as `kSharingSetAside`. Until
// it has its name back, or the new folder has that name, a marked folder is the only copy of an
// installed version: whoever removes or empties a staging folder (the broker at its start and
// end, the stale-folder clean-up) settles its marks here first, holding the staging folder's own
// in-use lock.
//
// What changes a mark, and what each leaves:
//  - the set-aside (the first rename) fills it; the name is free;
//  - the move-in (the second rename) gives the name to the new folder: the marked folder is old
//    content, which the placing removes under its in-use lock;
//  - a kill between the two renames, or a move-in that fails and whose undo fails too, leaves it
//    with the name free: settle() puts the folder back;
//  - a kill after the move-in, or old content that could not be removed, leaves it with the name
//    taken: settle() takes the marked folder's in-use lock and retires it (RetiredFolder.h), out
//    of the mark; what stays of it goes with the staging folder. A program that holds that lock
//    keeps it under its mark (InUse), as a version folder in use is kept;
//  - a name that cannot take its folder back (a link or a file in the way of
//    <company>/DXQplugin, a rename that fails) leaves it for the next settling (Failed).
namespace tlupdate {

constexpr const char* kVersionSetAside = "replaced-version";
constexpr const char* kSharingSetAside = "replaced-DXQplugin";
// The content-sharing plug-in's folder: at the top of an update's tree, and its place in the
// company folder.
constexpr const char* kSharingFolderName = "DXQplugin";

// Settles the marks of one staging folder. Runs on the caller's thread.
class SetAsideMarks {
 public:
  enum class Result {
    Settled,  // no marked folder waits for its name: the staging folder may go
    InUse,    // a program holds a marked folder's in-use lock: the staging folder stays
    Failed,   // a marked folder cannot go back (`detail` says why): the staging folder stays
  };

  // `product`: <company>/Tellurion; `staging`: "<version>.partial" in it, whose in-use lock the
  // caller holds; `version`: "<version>". Every name is looked at and moved through them, never
  // followed as a link.
  [[nodiscard]] Result settle(const tl::platform::OpenFolder& product, const tl::platform::OpenFolder& staging,
                              const std::string& version, std::string& detail);

 private:
  [[nodiscard]] Result settleMark(const tl::platform::OpenFolder& staging, const char* mark,
                                  const tl::platform::OpenFolder& parent, const std::string& name,
                                  std::string& detail);
};

}  // namespace tlupdate
