#pragma once

#include "OpenFolder.h"

#include <string>

// Renames of whole folders in one step each, so that no one ever sees a folder half-moved. Each
// names an item by an open folder and a name inside it, never by a path.
namespace broker::platform {

// The broker works in folders held open as the stale clean-up does, through the one OpenFolder.
using tl::platform::OpenFolder;

// Moves `from` to `to` when nothing has the name `to`; false with errno in `errorCode` otherwise
// (EEXIST when something has it; EINVAL, ENOSYS or EOPNOTSUPP on a file system that takes no
// rename flags: see refusesRenameFlags()).
[[nodiscard]] bool renameNoReplace(const OpenFolder& fromFolder, const std::string& from, const OpenFolder& toFolder,
                                   const std::string& to, int& errorCode);

// Swaps two existing folders: afterwards each name holds what the other held, and at no moment is
// either name missing or holding a mix. False with errno in `errorCode`; nothing has changed then.
[[nodiscard]] bool exchangeFolders(const OpenFolder& firstFolder, const std::string& first,
                                   const OpenFolder& secondFolder, const std::string& second, int& errorCode);

// A plain rename, on every file system: replaces an empty folder `to`, fails on one that holds
// anything (ENOTEMPTY or EEXIST).
[[nodiscard]] bool renamePlain(const OpenFolder& fromFolder, const std::string& from, const OpenFolder& toFolder,
                               const std::string& to, int& errorCode);

// Whether a rename with flags failed with `errorCode` because the kernel or the file system takes
// no such flag (FUSE file systems that pass none, NFS), not because of the items.
[[nodiscard]] bool refusesRenameFlags(int errorCode);

}  // namespace broker::platform
