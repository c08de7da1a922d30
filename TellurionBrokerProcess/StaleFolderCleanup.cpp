#include "StaleFolderCleanup.h"

#include "ExitCodes.h"
#include "TLLogger.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace broker {

int cleanupStalePluginFolders(const std::string& source) {
  TL_INFO_LOG("update", "Cleaning up old plugin versions ...");
  const fs::path sourcePath(source);
  const fs::path pluginFile = sourcePath.filename();
  const fs::path versionFolder = sourcePath.parent_path();
  const fs::path baseFolder = versionFolder.parent_path();
  int result = kSuccess;
  // Without the running version to compare against, every version would look stale.
  if (!fs::is_directory(versionFolder)) {
    throw fs::filesystem_error("the running version folder does not exist", versionFolder,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }

  for (const fs::directory_entry& entry : fs::directory_iterator(baseFolder)) {
    std::error_code ec;
    // Identity, not spelling: the running version may be named through another path.
    if (fs::equivalent(entry.path(), versionFolder, ec)) continue;
    // Only real folders: through a link, the deletions would reach outside the installation.
    if (!fs::is_directory(entry.symlink_status())) continue;

    TL_INFO_LOG("update", "Found directory to delete " << entry.path().string());
    const fs::path plugin = entry.path() / pluginFile;
    if (!fs::remove(plugin, ec)) {
      if (ec) {
        TL_ERROR_LOG("update", "Couldn't delete pluginfile " << plugin.string()
                                   << ". Ignoring it for now. Error = " << ec.message());
        result = kCleanupDeleteFailed;
      }
      // Without its plug-in file the folder is not a version we installed whole: leave it.
      continue;
    }
    std::uintmax_t removed = fs::remove_all(entry.path(), ec);
    if (ec) {
      TL_ERROR_LOG("update", "Couldn't delete plugin folder " << entry.path().string()
                                 << ". Ignoring it for now. Error = " << ec.message());
      result = kCleanupDeleteFailed;
    } else if (removed > 0) {
      TL_INFO_LOG("update", "Removed directory " << entry.path().string() << " with " << removed
                                                  << " files.");
    } else {
      TL_ERROR_LOG("update", "Couldn't remove other directory: " << entry.path().string());
      result = kCleanupDeleteFailed;
    }
  }
  return result;
}

}  // namespace broker
