#pragma once

#include <string>

namespace broker {

// Deletes the other version folders beside the running one. `source` is the plug-in library in
// the running version folder: its name is the file deleted first in each other folder (a folder
// whose plug-in file cannot be deleted, because a browser still holds it, stays), its folder is
// the version kept, and its folder must be given by its real path (checkCleanupSource resolves
// it): the folder above the one named is the one scanned. Only real folders are touched; a link in the product folder is left alone.
// 0, or 1022 after any failed deletion (the other folders are still tried). Throws
// std::filesystem::filesystem_error when the product folder cannot be listed.
[[nodiscard]] int cleanupStalePluginFolders(const std::string& source);

}  // namespace broker
