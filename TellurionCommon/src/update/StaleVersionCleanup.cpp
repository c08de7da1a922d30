#include "StaleVersionCleanup.h"

#include "OpenFolder.h"
#include "RetiredFolder.h"
#include "SetAsideMarks.h"
#include "TLUtility.h"
#include "VersionFolderLock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tlupdate {
namespace {
// Whether `version` is one that the running one replaces: an older version number only,
// so that an update installed beside a still-running older plug-in is never taken back.
bool isOlderVersion(const std::string& version, const std::string& runningVersion) {
  const std::optional<int> order = TLUtility::compareVersionNumbers(version, runningVersion);
  return order && *order < 0;
}

// The version number of a folder named "<version number>" + `suffix`; empty for any other name.
std::string versionBefore(const std::string& name, const std::string& suffix) {
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
  std::string version = name.substr(0, name.size() - suffix.size());
  return TLUtility::isVersionNumber(version) ? version : std::string();
}

// Whether opening a candidate failed because no real folder has its name (any more): a link, a
// file, or nothing. Such a name is left alone, as a link met while looking is.
bool notAFolder(int error) { return error == ELOOP || error == ENOTDIR || error == ENOENT; }

// Opens the candidate `name` in `product` without following it and takes its in-use lock through
// that descriptor, so that neither the lock file nor any removal can reach through a link put in
// its place. Answers the lock's result (Busy: another remover is at work there, and the folder is
// its); Failed with errno 0 in `error` when no real folder has the name (a link or file met while
// opening, or put in its place, or the folder retired by another remover, before the lock was
// held): such a name is left alone.
tl::VersionFolderLock::Result openAndLock(const tl::platform::OpenFolder& product, const std::string& name,
                                          tl::platform::OpenFolder& folder, tl::VersionFolderLock& lock,
                                          int& error) {
  if (!folder.openIn(product, name, error)) {
    if (notAFolder(error)) error = 0;
    return tl::VersionFolderLock::Result::Failed;
  }
  const tl::VersionFolderLock::Result locked = lock.tryAcquire(folder, tl::VersionFolderLock::Mode::Exclusive, error);
  if (locked != tl::VersionFolderLock::Result::Busy && !product.holds(name, folder)) {
    lock.release();
    error = 0;
    return tl::VersionFolderLock::Result::Failed;
  }
  return locked;
}

// Removes an installation folder of `version` that no broker works in any more; false when that
// failed.
bool removeAbandonedPartial(const tl::platform::OpenFolder& product, const std::string& name, const std::string& version,
                            const fs::path& path, const RemovalLog& log) {
  tl::platform::OpenFolder folder;
  tl::VersionFolderLock lock;
  int error = 0;
  const tl::VersionFolderLock::Result locked = openAndLock(product, name, folder, lock, error);
  // A broker or another clean-up at work there (a program holds no staging folder).
  if (locked == tl::VersionFolderLock::Result::InUse || locked == tl::VersionFolderLock::Result::Busy) return true;
  if (locked == tl::VersionFolderLock::Result::Failed && error == 0) return true;  // no folder of ours
  // A folder that a broker set aside in it goes back first; one that a program holds keeps it.
  tlupdate::SetAsideMarks marks;
  std::string detail;
  const SetAsideMarks::Result settled =
      locked == tl::VersionFolderLock::Result::Acquired
          ? marks.settle(product, folder, version, detail)
          : SetAsideMarks::Result::Settled;
  if (settled == SetAsideMarks::Result::InUse) return true;
  log(TL_INFO, "Found directory to delete " + path.string());
  if (settled == SetAsideMarks::Result::Failed) {
    log(TL_ERROR, "Couldn't delete plugin folder " + path.string() + ". Ignoring it for now. Error = " + detail);
    return false;
  }
  if (locked != tl::VersionFolderLock::Result::Acquired) {
    log(TL_ERROR,
        "Couldn't delete plugin folder " + path.string() + ". Ignoring it for now. Error = " + std::strerror(error));
    return false;
  }
  std::uintmax_t removed = 0;
  switch (retireFolder(product, name, folder, lock, removed, error)) {
    case RetireResult::NotThere:
      return true;  // no longer the folder looked at
    case RetireResult::Removed:
      log(TL_INFO, "Removed directory " + path.string() + " with " + std::to_string(removed) + " files.");
      return true;
    default:
      log(TL_ERROR,
          "Couldn't delete plugin folder " + path.string() + ". Ignoring it for now. Error = " + std::strerror(error));
      return false;
  }
}

// Removes the older version `name` (at `path`) when no program holds it in use and its plug-in
// file can be deleted first; false when a removal failed (an in-use folder included).
bool removeOlderVersion(const tl::platform::OpenFolder& product, const std::string& name, const fs::path& path,
                        const std::string& pluginFileName, const RemovalLog& log) {
  tl::platform::OpenFolder folder;
  tl::VersionFolderLock lock;
  int error = 0;
  const tl::VersionFolderLock::Result locked = openAndLock(product, name, folder, lock, error);
  if (locked == tl::VersionFolderLock::Result::Failed && error == 0) return true;  // no folder of ours
  // Another remover's: it removes the folder, or reports why it cannot.
  if (locked == tl::VersionFolderLock::Result::Busy) return true;
  log(TL_INFO, "Found directory to delete " + path.string());
  const fs::path plugin = path / pluginFileName;
  if (locked != tl::VersionFolderLock::Result::Acquired) {
    log(TL_ERROR, "Couldn't delete pluginfile " + plugin.string() + ". Ignoring it for now. Error = " +
                      (locked == tl::VersionFolderLock::Result::InUse ? "the version is in use by a loaded plug-in"
                                                                       : std::strerror(error)));
    return false;
  }
  // Without its plug-in file the folder is not a version we installed whole: it stays.
  if (folder.kindOf(pluginFileName) == tl::platform::OpenFolder::Kind::Missing) return true;
  // The plug-in file goes once the folder is out of its name, so that a removal cut short after
  // it leaves a retired folder, which the next clean-up finishes, never a version without it.
  std::uintmax_t removed = 0;
  const RetireResult retired = retireFolder(product, name, folder, lock, removed, error,
                                            [&](int& why) { return folder.remove(pluginFileName, why); });
  switch (retired) {
    case RetireResult::NotThere:
      return true;  // no longer the folder looked at
    case RetireResult::Kept:
      if (error == ENOENT) return true;  // gone since the look: as without it
      log(TL_ERROR,
          "Couldn't delete pluginfile " + plugin.string() + ". Ignoring it for now. Error = " + std::strerror(error));
      return false;
    case RetireResult::Removed:
      if (removed == 0) {
        log(TL_ERROR, "Couldn't remove other directory: " + path.string());
        return false;
      }
      log(TL_INFO, "Removed directory " + path.string() + " with " + std::to_string(removed) + " files.");
      return true;
    case RetireResult::Retired:
    case RetireResult::Failed:
      break;
  }
  log(TL_ERROR,
      "Couldn't delete plugin folder " + path.string() + ". Ignoring it for now. Error = " + std::strerror(error));
  return false;
}

// Finishes the removal of a folder that a remover retired and did not remove (a kill, a failure):
// no program opens it, so it goes without an in-use lock, under the remover's mark alone; one whose
// remover still holds its mark is that remover's. False when the removal failed.
bool removeLeftRetired(const tl::platform::OpenFolder& product, const std::string& name, const fs::path& path,
                       const RemovalLog& log) {
  tl::platform::OpenFolder folder;
  int error = 0;
  if (!folder.openIn(product, name, error) && notAFolder(error)) return true;
  tl::VersionFolderLock mark;
  int markError = 0;
  if (folder.valid() && mark.tryMark(folder, markError) == tl::VersionFolderLock::Result::Busy) return true;
  // Removed whole by its remover between the open and the mark.
  if (folder.valid() && !product.holds(name, folder)) return true;
  log(TL_INFO, "Found directory to delete " + path.string());
  std::uintmax_t removed = 0;
  if (!folder.valid() || !removeRetired(product, name, folder, removed, error)) {
    log(TL_ERROR,
        "Couldn't delete plugin folder " + path.string() + ". Ignoring it for now. Error = " + std::strerror(error));
    return false;
  }
  log(TL_INFO, "Removed directory " + path.string() + " with " + std::to_string(removed) + " files.");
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
  // Every candidate is looked at, opened and removed through the product folder's descriptor.
  tl::platform::OpenFolder product;
  std::vector<std::string> names;
  int error = 0;
  if (!product.openFollowing(baseFolder.string(), error) || !product.list(names, error)) {
    throw fs::filesystem_error("cannot list the product folder", baseFolder,
                               std::error_code(error, std::system_category()));
  }
  tl::platform::OpenFolder running;
  (void)running.openFollowing(runningFolder.string(), error);
  bool allRemoved = true;
  for (const std::string& name : names) {
    // Identity, not spelling: the running version may be named through another path.
    if (running.valid() && product.holds(name, running)) continue;
    const fs::path path = baseFolder / name;
    const std::string partial = versionBefore(name, kPartialSuffix);
    const std::string making = versionBefore(name, std::string(kPartialSuffix) + kMakingSuffix);
    if (isRetiredName(name)) {
      if (!removeLeftRetired(product, name, path, log)) allRemoved = false;
    } else if (!partial.empty()) {
      if (!removeAbandonedPartial(product, name, partial, path, log)) allRemoved = false;
    } else if (!making.empty() && isOlderVersion(making, runningVersion)) {
      if (!removeAbandonedPartial(product, name, making, path, log)) allRemoved = false;
    } else if (isOlderVersion(name, runningVersion)) {
      if (!removeOlderVersion(product, name, path, pluginFileName, log)) allRemoved = false;
    }
  }
  return allRemoved;
}

}  // namespace tlupdate
