#include "StaleVersionCleanup.h"

#include "TLUtility.h"
#include "VersionFolderLock.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace tlupdate {
namespace {

// Whether `folder` holds a version that the running one replaces: an older version number only,
// so that an update installed beside a still-running older plug-in is never taken back.
bool isOlderVersion(const fs::path& folder, const std::string& runningVersion) {
  const std::optional<int> order =
      TLUtility::compareVersionNumbers(folder.filename().string(), runningVersion);
  return order && *order < 0;
}

// Whether `folder` is named "<version number>.partial".
bool isPartialFolder(const fs::path& folder) {
  const std::string name = folder.filename().string();
  const std::string suffix = kPartialSuffix;
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         TLUtility::isVersionNumber(name.substr(0, name.size() - suffix.size()));
}

// Removes `folder` with everything in it; answers how many of its files and folders went, the
// folder itself included, but not the in-use file that the remover's own lock made or found: it
// is no file of the version.
std::uintmax_t removeLockedFolder(const fs::path& folder, std::error_code& ec) {
  const bool lockFile =
      fs::is_regular_file(fs::symlink_status(folder / tl::VersionFolderLock::kLockFileName, ec));
  const std::uintmax_t removed = fs::remove_all(folder, ec);
  return lockFile && removed > 0 ? removed - 1 : removed;
}

// Removes an installation folder that no broker works in any more; false when that failed.
bool removeAbandonedPartial(const fs::path& folder, const RemovalLog& log) {
  tl::VersionFolderLock lock;
  int error = 0;
  const tl::VersionFolderLock::Result locked =
      lock.tryAcquire(folder.string(), tl::VersionFolderLock::Mode::Exclusive, error);
  if (locked == tl::VersionFolderLock::Result::InUse) return true;  // a broker is at work there
  log(TL_INFO, "Found directory to delete " + folder.string());
  if (locked != tl::VersionFolderLock::Result::Acquired) {
    log(TL_ERROR, "Couldn't delete plugin folder " + folder.string() + ". Ignoring it for now. Error = " +
                      std::strerror(error));
    return false;
  }
  std::error_code ec;
  const std::uintmax_t removed = removeLockedFolder(folder, ec);
  if (ec) {
    log(TL_ERROR,
        "Couldn't delete plugin folder " + folder.string() + ". Ignoring it for now. Error = " + ec.message());
    return false;
  }
  log(TL_INFO, "Removed directory " + folder.string() + " with " + std::to_string(removed) + " files.");
  return true;
}
}  // namespace

bool removeStaleVersions(const fs::path& runningFolder, const std::string& pluginFileName, const RemovalLog& log) {
  const fs::path baseFolder = runningFolder.parent_path();
  const std::string runningVersion = runningFolder.filename().string();
  if (!TLUtility::isVersionNumber(runningVersion)) {
    log(TL_WARN, "The running folder " + runningFolder.string() +
                     " is not named by a version number; no version is removed");
    return true;
  }
  bool allRemoved = true;
  for (const fs::directory_entry& entry : fs::directory_iterator(baseFolder)) {
    std::error_code ec;
    // Identity, not spelling: the running version may be named through another path.
    if (fs::equivalent(entry.path(), runningFolder, ec)) continue;
    // Only real folders: through a link, the deletions would reach outside the installation.
    if (!fs::is_directory(entry.symlink_status(ec))) continue;
    if (isPartialFolder(entry.path())) {
      if (!removeAbandonedPartial(entry.path(), log)) allRemoved = false;
      continue;
    }
    if (!isOlderVersion(entry.path(), runningVersion)) continue;

    log(TL_INFO, "Found directory to delete " + entry.path().string());
    tl::VersionFolderLock lock;
    int error = 0;
    const tl::VersionFolderLock::Result locked =
        lock.tryAcquire(entry.path().string(), tl::VersionFolderLock::Mode::Exclusive, error);
    if (locked != tl::VersionFolderLock::Result::Acquired) {
      log(TL_ERROR, "Couldn't delete pluginfile " + (entry.path() / pluginFileName).string() +
                        ". Ignoring it for now. Error = " +
                        (locked == tl::VersionFolderLock::Result::InUse ? "the version is in use by a loaded plug-in"
                                                                         : std::strerror(error)));
      allRemoved = false;
      continue;
    }
    const fs::path plugin = entry.path() / pluginFileName;
    if (!fs::remove(plugin, ec)) {
      if (ec) {
        log(TL_ERROR,
            "Couldn't delete pluginfile " + plugin.string() + ". Ignoring it for now. Error = " + ec.message());
        allRemoved = false;
      }
      // Without its plug-in file the folder is not a version we installed whole: leave it.
      continue;
    }
    const std::uintmax_t removed = removeLockedFolder(entry.path(), ec);
    if (ec) {
      log(TL_ERROR, "Couldn't delete plugin folder " + entry.path().string() + ". Ignoring it for now. Error = " +
                        ec.message());
      allRemoved = false;
    } else if (removed > 0) {
      log(TL_INFO, "Removed directory " + entry.path().string() + " with " + std::to_string(removed) + " files.");
    } else {
      log(TL_ERROR, "Couldn't remove other directory: " + entry.path().string());
      allRemoved = false;
    }
  }
  return allRemoved;
}

}  // namespace tlupdate
