#include "VersionStaging.h"

#include "FolderRename.h"
#include "InstallCheckpoints.h"
#include "StaleVersionCleanup.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace broker {
namespace {
constexpr const char* kUnpackFolderName = "unpacked";
}  // namespace

VersionStaging::VersionStaging(fs::path versionFolder)
    : mVersionFolder(versionFolder),
      mFolder(versionFolder.parent_path() / (versionFolder.filename().string() + tlupdate::kPartialSuffix)),
      mTree(mFolder / versionFolder.filename()) {}

VersionStaging::~VersionStaging() {
  if (!mOpened) return;
  // Removed while the lock is still held, so that no clean-up can meanwhile take it for a dead
  // installation's.
  std::error_code ec;
  fs::remove_all(mFolder, ec);
  mLock.release();
}

bool VersionStaging::open(std::string& detail) {
  std::error_code ec;
  // Anything but a real folder of that name (a link, a file) is not ours to work in.
  const fs::file_status status = fs::symlink_status(mFolder, ec);
  if (fs::exists(status) && !fs::is_directory(status)) fs::remove(mFolder, ec);
  fs::create_directory(mFolder, ec);
  if (ec) {
    detail = "cannot create " + mFolder.string() + ": " + ec.message();
    return false;
  }
  int error = 0;
  const tlupdate::VersionFolderLock::Result locked =
      mLock.tryAcquire(mFolder.string(), tlupdate::VersionFolderLock::Mode::Exclusive, error);
  if (locked != tlupdate::VersionFolderLock::Result::Acquired) {
    detail = mFolder.string() + (locked == tlupdate::VersionFolderLock::Result::InUse
                                     ? " is in use by another installation"
                                     : std::string(" cannot be locked: ") + std::strerror(error));
    return false;
  }
  mOpened = true;
  // What a killed broker left behind goes; only the lock file stays. Listed first and removed
  // after, so that the listing does not run over a folder that changes under it.
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(mFolder, ec)) {
    if (entry.path().filename() != tlupdate::VersionFolderLock::kLockFileName) left.push_back(entry.path());
  }
  for (const fs::path& path : left) {
    if (!ec) fs::remove_all(path, ec);
  }
  if (ec) {
    detail = "cannot empty " + mFolder.string() + ": " + ec.message();
    return false;
  }
  passCheckpoint(Checkpoint::Staged);
  return true;
}

bool VersionStaging::makeUnpackFolder(fs::path& folder, std::string& detail) const {
  folder = mFolder / kUnpackFolderName;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!fs::create_directory(folder, ec)) {
    detail = "cannot create " + folder.string() + ": " + (ec ? ec.message() : "it exists");
    return false;
  }
  passCheckpoint(Checkpoint::UnpackFolderMade);
  return true;
}

VersionStaging::Placement VersionStaging::putIntoPlace(std::string& detail) {
  passCheckpoint(Checkpoint::TreeWhole);
  int error = 0;
  if (platform::renameNoReplace(mTree.string(), mVersionFolder.string(), error)) return Placement::Placed;
  if (error != EEXIST) {
    detail = "cannot move " + mTree.string() + " to " + mVersionFolder.string() + ": " + std::strerror(error);
    return Placement::Failed;
  }
  // A folder of that name is there already, from an earlier installation of this version. Moving
  // the new files into it one by one would leave its stale files and, if the broker died half-way,
  // a mix; so the two folders are swapped whole, and only while no one has the old one in use.
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(mVersionFolder, ec))) {
    detail = mVersionFolder.string() + " is there but is not a folder";
    return Placement::Failed;
  }
  // Held until the old content is gone, so that no plug-in marks it in use while it is taken away.
  tlupdate::VersionFolderLock old;
  const tlupdate::VersionFolderLock::Result locked =
      old.tryAcquire(mVersionFolder.string(), tlupdate::VersionFolderLock::Mode::Exclusive, error);
  if (locked == tlupdate::VersionFolderLock::Result::InUse) {
    detail = mVersionFolder.string() + " is in use by another process";
    return Placement::InUse;
  }
  if (locked != tlupdate::VersionFolderLock::Result::Acquired) {
    detail = "cannot lock " + mVersionFolder.string() + ": " + std::strerror(error);
    return Placement::Failed;
  }
  passCheckpoint(Checkpoint::FolderLocked);
  if (!platform::exchangeFolders(mTree.string(), mVersionFolder.string(), error)) {
    detail = "cannot swap " + mTree.string() + " with " + mVersionFolder.string() + ": " + std::strerror(error);
    return Placement::Failed;
  }
  passCheckpoint(Checkpoint::Exchanged);
  // Whatever of the old content stays goes with the staging folder, or with the next attempt.
  fs::remove_all(mTree, ec);
  passCheckpoint(Checkpoint::OldRemoved);
  return Placement::Placed;
}

}  // namespace broker
