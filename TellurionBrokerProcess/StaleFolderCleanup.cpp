#include "StaleFolderCleanup.h"

#include "ExitCodes.h"
#include "StaleVersionCleanup.h"
#include "TLLogger.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace broker {

int cleanupStalePluginFolders(const std::string& source) {
  TL_INFO_LOG("update", "Cleaning up old plugin versions ...");
  const fs::path sourcePath(source);
  const fs::path versionFolder = sourcePath.parent_path();
  // Without the running version to compare against, every version would look stale.
  if (!fs::is_directory(versionFolder)) {
    throw fs::filesystem_error("the running version folder does not exist", versionFolder,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return tlupdate::removeStaleVersions(versionFolder, sourcePath.filename().string())
             ? kSuccess
             : kCleanupDeleteFailed;
}

}  // namespace broker
