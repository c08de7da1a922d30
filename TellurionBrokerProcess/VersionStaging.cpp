#include "VersionStaging.h"

#include "FailureText.h"
#include "FolderRename.h"
#include "InstallCheckpoints.h"
#include "RetiredFolder.h"
#include "StaleVersionCleanup.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace broker {
namespace {
constexpr const char* kUnpackFolderName = "unpacked";
// The content-sharing plug-in's folder is at the top of the archive, so of the tree. The marks
// under which an old folder waits in the staging folder while a placement without a swap runs
// (FolderPlacement.h, SetAsideMarks.h): no archive item reaches the staging folder's top level.
using tlupdate::kSharingFolderName;
using tlupdate::kSharingSetAside;
using tlupdate::kVersionSetAside;

constexpr PlacementCheckpoints kVersionCheckpoints{Checkpoint::FolderLocked, Checkpoint::OldSetAside,
                                                   Checkpoint::Exchanged, Checkpoint::OldRemoved};
constexpr PlacementCheckpoints kSharingCheckpoints{Checkpoint::SharingLocked, Checkpoint::SharingSetAside,
                                                   Checkpoint::SharingPlaced, Checkpoint::SharingOldRemoved};

bool isMark(const std::string& name) { return name == kVersionSetAside || name == kSharingSetAside; }

// Why the staging folder `path` could not be locked.
std::string lockFailure(const fs::path& path, tl::VersionFolderLock::Result locked, int error) {
  return path.string() + (locked == tl::VersionFolderLock::Result::InUse || locked == tl::VersionFolderLock::Result::Busy
                              ? " is in use by another installation"
                              : std::string(" cannot be locked: ") + std::strerror(error));
}

}  // namespace

VersionStaging::VersionStaging(fs::path versionFolder)
    : mVersionFolder(versionFolder),
      mPath(versionFolder.parent_path() / (versionFolder.filename().string() + tlupdate::kPartialSuffix)),
      mCompany(versionFolder.parent_path().parent_path()) {}

VersionStaging::~VersionStaging() {
  if (!mOpened) return;
  passCheckpoint(Checkpoint::StagingEnds);
  // A folder set aside by a placing whose undo failed goes back first; one that can go neither
  // back nor away stays under its mark, and the staging folder with it, for the next attempt or
  // the clean-up to settle.
  tlupdate::SetAsideMarks marks;
  std::string ignored;
  int error = 0;
  const bool settled = settle(marks, ignored);
  if (settled) {
    // Out of its name before its lock closes: a second broker for this version that starts now
    // makes a folder of its own, which this removal never reaches.
    std::uintmax_t removed = 0;
    const tlupdate::RetireResult retired =
        tlupdate::retireFolder(mProduct, mPath.filename().string(), mFolder, mLock, removed, error);
    if (retired == tlupdate::RetireResult::Removed || retired == tlupdate::RetireResult::Retired) return;
  }
  // It keeps its name (a mark waits, the rename failed) or lost it to another folder: it is
  // emptied while the lock is still held, through its descriptor, keeping its lock file and the
  // marks that wait, and left for the next attempt or the clean-up.
  std::vector<std::string> names;
  if (mFolder.list(names, error)) {
    for (const std::string& name : names) {
      if (name != tl::VersionFolderLock::kLockFileName && (settled || !isMark(name))) {
        (void)mFolder.removeAll(name, error);
      }
    }
  }
}

bool VersionStaging::open(std::string& detail) {
  if (mReady) return true;
  int error = 0;
  if (!mProduct.open(mVersionFolder.parent_path().string(), error)) {
    detail = tl::failureText("cannot open " + mVersionFolder.parent_path().string(), error);
    return false;
  }
  const Found found = takeOverLeftFolder(detail);
  if (found == Found::Refused || (found == Found::None && !makeLockedFolder(detail))) return false;
  mOpened = true;
  // The locks of the marked folders that the settling leaves are held until they are removed.
  tlupdate::SetAsideMarks marks;
  if (!settle(marks, detail)) return false;
  // What a killed broker left behind goes; only the lock file stays. Listed first and removed
  // after, so that the listing does not run over a folder that changes under it.
  std::vector<std::string> left;
  bool emptied = mFolder.list(left, error);
  for (const std::string& item : left) {
    if (emptied && item != tl::VersionFolderLock::kLockFileName) emptied = mFolder.removeAll(item, error);
  }
  if (!emptied) {
    detail = tl::failureText("cannot empty " + mPath.string(), error);
    return false;
  }
  mReady = true;
  passCheckpoint(Checkpoint::Staged);
  return true;
}

VersionStaging::Found VersionStaging::takeOverLeftFolder(std::string& detail) {
  const std::string name = mPath.filename().string();
  int error = 0;
  const platform::OpenFolder::Kind there = mProduct.kindOf(name);
  if (there == platform::OpenFolder::Kind::Missing) return Found::None;
  // Anything but a real folder of that name (a link, a file) is not ours to work in.
  if (there != platform::OpenFolder::Kind::Folder) {
    (void)mProduct.removeAll(name, error);
    return Found::None;
  }
  if (!mFolder.openIn(mProduct, name, error)) {
    if (error == ENOENT) return Found::None;  // removed by a clean-up since the look
    detail = tl::failureText("cannot open " + mPath.string(), error);
    return Found::Refused;
  }
  const tl::VersionFolderLock::Result locked =
      mLock.tryAcquire(mFolder, tl::VersionFolderLock::Mode::Exclusive, error);
  // A folder that lost its name before it was locked is a clean-up's, which removes it (its lock
  // file cannot be made there once it is gone): a new one is made. One whose name another item
  // took is not ours either, and neither is that item.
  if (!mProduct.holds(name, mFolder)) {
    mLock.release();
    if (mProduct.kindOf(name) == platform::OpenFolder::Kind::Missing) return Found::None;
    detail = mPath.string() + " was replaced while it was opened";
    return Found::Refused;
  }
  if (locked != tl::VersionFolderLock::Result::Acquired) {
    detail = lockFailure(mPath, locked, error);
    return Found::Refused;
  }
  return Found::Taken;
}

// The texts name the folder by the name it is made for, as the log's readers know it.
bool VersionStaging::makeLockedFolder(std::string& detail) {
  const std::string name = mPath.filename().string();
  const std::string making = name + tlupdate::kMakingSuffix;
  int error = 0;
  const platform::OpenFolder::Kind there = mProduct.kindOf(making);
  if (there != platform::OpenFolder::Kind::Folder && there != platform::OpenFolder::Kind::Missing) {
    (void)mProduct.removeAll(making, error);
  }
  // One left by a broker killed before it named it holds nothing but its lock file: it is taken.
  if ((!mProduct.makeFolder(making, error) && error != EEXIST) || !mFolder.openIn(mProduct, making, error)) {
    detail = tl::failureText("cannot create " + mPath.string(), error);
    return false;
  }
  const tl::VersionFolderLock::Result locked =
      mLock.tryAcquire(mFolder, tl::VersionFolderLock::Mode::Exclusive, error);
  if (locked != tl::VersionFolderLock::Result::Acquired) {
    detail = lockFailure(mPath, locked, error);
    return false;
  }
  if (!mProduct.holds(making, mFolder)) {
    mLock.release();
    detail = mPath.string() + " was replaced while it was opened";
    return false;
  }
  // Only now, locked, does it get the name that the clean-up reads. Only a broker makes that name,
  // and the lock held here keeps every other broker for this version from making it: the name
  // stays free between the look and a plain rename.
  bool named = platform::renameNoReplace(mProduct, making, mProduct, name, error);
  if (!named && platform::refusesRenameFlags(error)) {
    if (mProduct.kindOf(name) == platform::OpenFolder::Kind::Missing) {
      named = platform::renamePlain(mProduct, making, mProduct, name, error);
    } else {
      error = EEXIST;
    }
  }
  if (named) return true;
  detail = error == EEXIST || error == ENOTEMPTY
               ? mPath.string() + " is in use by another installation"
               : tl::failureText("cannot rename " + making + " to " + mPath.string(), error);
  std::uintmax_t removed = 0;
  (void)tlupdate::retireFolder(mProduct, making, mFolder, mLock, removed, error);
  return false;
}

bool VersionStaging::settle(tlupdate::SetAsideMarks& marks, std::string& detail) {
  std::string why;
  switch (marks.settle(mProduct, mFolder, treeName(), why)) {
    case tlupdate::SetAsideMarks::Result::Settled:
      return true;
    case tlupdate::SetAsideMarks::Result::InUse:
      detail = mPath.string() + " holds a set-aside folder in use by another process: " + why;
      return false;
    case tlupdate::SetAsideMarks::Result::Failed:
      break;
  }
  detail = mPath.string() + " holds a set-aside folder that cannot go back: " + why;
  return false;
}

bool VersionStaging::makeUnpackFolder(std::string& name, std::string& detail) const {
  name = kUnpackFolderName;
  int error = 0;
  if (!mFolder.removeAll(name, error) || !mFolder.makeFolder(name, error)) {
    detail = tl::failureText("cannot create " + (mPath / name).string(), error);
    return false;
  }
  passCheckpoint(Checkpoint::UnpackFolderMade);
  return true;
}

FolderPlace VersionStaging::versionPlace() const {
  return {&mFolder, treeName(), &mProduct, treeName(), mVersionFolder.string(), kVersionSetAside};
}

FolderPlace VersionStaging::sharingPlace(const platform::OpenFolder& sharingParent) const {
  return {&mFolder, kSharingFolderName, &sharingParent, treeName(),
          (mCompany / kSharingFolderName / treeName()).string(), kSharingSetAside};
}

PlaceResult VersionStaging::putIntoPlace(std::string& detail) {
  passCheckpoint(Checkpoint::TreeWhole);
  int error = 0;
  platform::OpenFolder tree;
  if (!tree.openIn(mFolder, treeName(), error)) {
    detail = tl::failureText("cannot open " + (mPath / treeName()).string(), error);
    return PlaceResult::Failed;
  }
  // The content-sharing plug-in has a place of its own; it waits beside the tree, so that the
  // version folder never holds it and its own placement never reaches into the version folder.
  if (tree.kindOf(kSharingFolderName) == platform::OpenFolder::Kind::Folder &&
      !platform::renamePlain(tree, kSharingFolderName, mFolder, kSharingFolderName, error)) {
    detail = tl::failureText("cannot move the content-sharing plug-in out of " + (mPath / treeName()).string(), error);
    return PlaceResult::Failed;
  }
  int moveError = 0;
  return placeFolder(versionPlace(), kVersionCheckpoints, detail, moveError);
}

bool VersionStaging::openSharingParent(platform::OpenFolder& parent, std::string& detail) const {
  platform::OpenFolder company;
  int error = 0;
  if (!company.open(mCompany.string(), error)) {
    detail = tl::failureText("cannot open " + mCompany.string(), error);
    return false;
  }
  if (company.kindOf(kSharingFolderName) == platform::OpenFolder::Kind::Missing &&
      !company.makeFolder(kSharingFolderName, error) && error != EEXIST) {
    detail = tl::failureText("cannot create " + (mCompany / kSharingFolderName).string(), error);
    return false;
  }
  // A link there is never followed: the old folder it would lead to is not ours to replace.
  if (!parent.openIn(company, kSharingFolderName, error)) {
    detail = tl::failureText("cannot open " + (mCompany / kSharingFolderName).string() + " as a folder", error);
    return false;
  }
  return true;
}

bool VersionStaging::carriesSharingPlugin() const {
  return mFolder.kindOf(kSharingFolderName) == platform::OpenFolder::Kind::Folder;
}

bool VersionStaging::placeSharingPlugin(std::string& detail, int& moveError) {
  moveError = 0;
  platform::OpenFolder sharingParent;
  return openSharingParent(sharingParent, detail) &&
         placeFolder(sharingPlace(sharingParent), kSharingCheckpoints, detail, moveError) == PlaceResult::Placed;
}

}  // namespace broker
