#include "StaleFolderCleanup.h"

#include "ExitCodes.h"
#include "StaleVersionCleanup.h"
#include "TLLogger.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace broker {
namespace {

constexpr const char* kCategory = "update";
// The removal's lines are this operation's, as the log's readers know them.
constexpr const char* kCleanup = "cleanupStalePluginFolders";

}  // namespace

int cleanupStalePluginFolders(const std::string& source) {
  TL_LOG_AS(TL_INFO, kCategory, kCleanup, "Cleaning up old plugin versions ...");
  const fs::path sourcePath(source);
  const fs::path versionFolder = sourcePath.parent_path();
  // Without the running version to compare against, every version would look stale.
  if (!fs::is_directory(versionFolder)) {
    throw fs::filesystem_error("the running version folder does not exist", versionFolder,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const tlupdate::RemovalLog log = [](TLLogLevel level, const std::string& text) {
    TL_LOG_AS(level, kCategory, kCleanup, text);
  };
  try {
    return tlupdate::removeStaleVersions(versionFolder, sourcePath.filename().string(), log)
               ? kSuccess
               : kCleanupDeleteFailed;
  } catch (const fs::filesystem_error& e) {
    // The command line was good: the clean-up itself failed, and its outcome says so.
    TL_LOG_AS(TL_ERROR, kCategory, kCleanup, "Cannot clean up old plugin versions: " << e.what());
    return kCleanupDeleteFailed;
  }
}

}  // namespace broker
