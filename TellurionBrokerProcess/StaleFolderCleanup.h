#pragma once

#include <string>

namespace broker {

// Deletes the folders of older versions beside the running one (the rules of
// tlupdate::removeStaleVersions: older only, never in use, never through a link). `source` is the
// plug-in library in the running version folder: its name is the file deleted first in each
// stale folder, its folder is the version kept, and its folder must be given by its real path
// (checkCleanupSource resolves it): the folder above the one named is the one scanned.
// 0, or 1022 after any failed deletion (the other folders are still tried) and when the product
// folder cannot be listed (an ERROR line says why: no deletion was possible). Throws
// std::filesystem::filesystem_error when the running version folder does not exist.
[[nodiscard]] int cleanupStalePluginFolders(const std::string& source);

}  // namespace broker
