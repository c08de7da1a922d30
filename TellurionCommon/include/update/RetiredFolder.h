#pragma once

#include "OpenFolder.h"
#include "VersionFolderLock.h"

#include <cstdint>
#include <functional>
#include <string>

// The one way a version folder or a staging folder is removed (the stale clean-up, the abandoned
// ".partial" clean-up, the staging folder's end, the old content of a placing): its remover holds
// it open and holds its in-use lock exclusively, and then
//  1. renames it, through the folders held, out of its name to a retired name of its own
//     (`kRetiredPrefix` + its name + "-" + its inode number), which no program opens: a program
//     or broker that starts from here on finds the name gone (or a new folder of that name, a
//     broker's new staging folder, which is never the one removed);
//  2. closes its in-use file, so that it is closed before it goes: a file system that keeps
//     a removed file while it is open (FUSE without hard_remove, NFS's "silly rename") would keep
//     a hidden file in the folder and refuse its last removal; the remover's mark (no file) stays
//     with the lock object, so that no other remover takes the folder for one left by a kill;
//  3. removes it with everything in it through its descriptor, then the retired name itself as an
//     empty folder only (so nothing that took that name meanwhile is ever emptied).
// What changes a retired folder, and what each leaves:
//  - a kill, or a removal that fails, after step 1 leaves it under its retired name: the stale
//    clean-up removes every retired folder it finds (isRetiredName()), whoever retired it;
//  - a clean-up that meets a retired folder leaves it while its remover holds its mark, and
//    removes it once no one does (its remover was killed or gave up); two removers of one retired
//    folder that still meet (a file system without folder locks) share the work: an item that
//    the other removed counts as removed;
//  - a program that opened the folder before step 1 and takes its lock after step 2 is refused by
//    the lock itself: its folder no longer has the name it opened (VersionFolderLock.h).
// Runs on the caller's thread.
namespace tlupdate {

// No version, ".partial" or mark name starts so: a retired folder is never taken for one.
constexpr const char* kRetiredPrefix = ".retired-";

// Whether `name` is a retired folder's name.
[[nodiscard]] bool isRetiredName(const std::string& name);

enum class RetireResult {
  Removed,   // gone; `removed` counts what went
  Retired,   // out of its name and unlocked, but its removal failed (`error`): the clean-up finishes it
  NotThere,  // its name no longer leads to the folder held: nothing changed, the lock still held
  Kept,      // `whileRetired` refused (its `error`): back under its name, the lock still held
  Failed,    // the rename failed (`error`): still under its name, the lock still held
};

// Retires `folder`, open and locked by `lock` (exclusively), that has the name `name` in `parent`.
// `whileRetired` (when given) runs after step 1, the lock still held: false (with errno in its
// argument) puts the folder back under its name. `removed` counts the files and folders removed,
// the folder itself included, without its in-use file, which is no file of the folder's content.
[[nodiscard]] RetireResult retireFolder(const tl::platform::OpenFolder& parent, const std::string& name,
                                        const tl::platform::OpenFolder& folder, tl::VersionFolderLock& lock,
                                        std::uintmax_t& removed, int& error,
                                        const std::function<bool(int& error)>& whileRetired = nullptr);

// Step 3 alone, for a folder found under a retired name (`folder` opened there without following
// it): its content, then the name as an empty folder. Shared with another remover as above.
[[nodiscard]] bool removeRetired(const tl::platform::OpenFolder& parent, const std::string& retiredName,
                                 const tl::platform::OpenFolder& folder, std::uintmax_t& removed, int& error);

}  // namespace tlupdate
