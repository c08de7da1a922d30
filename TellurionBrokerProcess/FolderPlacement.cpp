#include "FolderPlacement.h"

#include "FailureText.h"
#include "FolderRename.h"
#include "RetiredFolder.h"
#include "VersionFolderLock.h"

#include <cerrno>
#include <cstring>

namespace broker {
namespace {

using tl::failureText;

// Step 3 of the order: the old folder set aside under its mark, the new one moved in, the old
// content removed. A failure of the second rename puts the old folder back; where that fails
// too, the old folder stays under its mark, for whoever settles the staging folder's marks next.
PlaceResult placeByPlainRenames(const FolderPlace& place, const PlacementCheckpoints& checkpoints,
                                std::string& detail, int& moveError) {
  const platform::OpenFolder& staging = *place.staging;
  const platform::OpenFolder& parent = *place.parent;
  const std::string builtShown = "the new " + place.shown;
  int error = 0;
  // A mark left by an earlier attempt was settled when the staging folder was opened.
  if (!platform::renamePlain(parent, place.name, staging, place.setAsideName, error)) {
    detail = failureText("cannot set " + place.shown + " aside", error);
    moveError = error;
    return PlaceResult::Failed;
  }
  passCheckpoint(checkpoints.setAside);
  if (!platform::renamePlain(staging, place.builtName, parent, place.name, error)) {
    detail = failureText("cannot move " + builtShown + " in place", error);
    moveError = error;
    int undoError = 0;
    if (!platform::renamePlain(staging, place.setAsideName, parent, place.name, undoError)) {
      detail += "; the old folder stays set aside for the next attempt: " + std::string(std::strerror(undoError));
    }
    return PlaceResult::Failed;
  }
  passCheckpoint(checkpoints.placed);
  return PlaceResult::Placed;
}

}  // namespace

PlaceResult placeFolder(const FolderPlace& place, const PlacementCheckpoints& checkpoints, std::string& detail,
                        int& moveError) {
  moveError = 0;
  const platform::OpenFolder& staging = *place.staging;
  const platform::OpenFolder& parent = *place.parent;
  int error = 0;
  if (platform::renameNoReplace(staging, place.builtName, parent, place.name, error)) return PlaceResult::Placed;
  const bool flagsRefused = platform::refusesRenameFlags(error);
  if (!flagsRefused && error != EEXIST) {
    detail = failureText("cannot move " + place.builtName + " to " + place.shown, error);
    moveError = error;
    return PlaceResult::Failed;
  }
  const platform::OpenFolder::Kind there = parent.kindOf(place.name);
  if (flagsRefused && there == platform::OpenFolder::Kind::Missing) {
    // The staging folder's lock keeps every other broker of this version away, so the name
    // stays free between the look and the rename.
    if (platform::renamePlain(staging, place.builtName, parent, place.name, error)) return PlaceResult::Placed;
    detail = failureText("cannot move " + place.builtName + " to " + place.shown, error);
    moveError = error;
    return PlaceResult::Failed;
  }
  // A folder of that name is there already, from an earlier installation. Moving the new files
  // into it one by one would leave its stale files and, if the broker died half-way, a mix; so it
  // is replaced whole, and only while no one has it in use.
  if (there != platform::OpenFolder::Kind::Folder) {
    detail = place.shown + " is there but is not a folder";
    moveError = ENOTDIR;  // what the rename over it would answer
    return PlaceResult::Failed;
  }
  // Locked through the folder held open: a link put in its place meanwhile gets no lock file.
  platform::OpenFolder oldFolder;
  if (!oldFolder.openIn(parent, place.name, error)) {
    detail = failureText("cannot open " + place.shown, error);
    moveError = error;
    return PlaceResult::Failed;
  }
  tl::VersionFolderLock old;
  const tl::VersionFolderLock::Result locked =
      old.tryAcquire(oldFolder.pathThrough(), tl::VersionFolderLock::Mode::Exclusive, error);
  if (locked == tl::VersionFolderLock::Result::InUse || locked == tl::VersionFolderLock::Result::Busy) {
    detail = place.shown + " is in use by another process";
    return PlaceResult::InUse;
  }
  if (locked != tl::VersionFolderLock::Result::Acquired) {
    detail = failureText("cannot lock " + place.shown, error);
    return PlaceResult::Failed;
  }
  passCheckpoint(checkpoints.locked);
  std::string oldName = place.builtName;  // where the old content lands in the staging folder
  if (platform::exchangeFolders(staging, place.builtName, parent, place.name, error)) {
    passCheckpoint(checkpoints.placed);
  } else if (platform::refusesRenameFlags(error)) {
    const PlaceResult placed = placeByPlainRenames(place, checkpoints, detail, moveError);
    if (placed != PlaceResult::Placed) return placed;
    oldName = place.setAsideName;
  } else {
    detail = failureText("cannot swap " + place.builtName + " with " + place.shown, error);
    moveError = error;
    return PlaceResult::Failed;
  }
  // Out of its name in the staging folder before its lock closes (RetiredFolder.h); whatever of it
  // stays goes with the staging folder, or with the next attempt.
  std::uintmax_t removed = 0;
  (void)tlupdate::retireFolder(staging, oldName, oldFolder, old, removed, error);
  passCheckpoint(checkpoints.oldRemoved);
  return PlaceResult::Placed;
}

}  // namespace broker
