#pragma once

#include "InstallCheckpoints.h"
#include "FolderRename.h"

#include <string>

// Puts a finished folder into place over whatever folder of that name is there, so that the name
// holds at every moment nothing, the whole old folder or the whole new one, never a mix, on every
// file system. Used for the version folder and for the content-sharing plug-in's folder; one
// thread, under the staging folder's lock (so no other broker places the same folder meanwhile).
//
// The order of the steps:
//  1. The new folder is moved to the name in one step when nothing has the name (renameat2 with
//     RENAME_NOREPLACE; where the file system takes no rename flags, a plain rename once the name
//     is seen free).
//  2. Else the old folder's in-use lock is taken exclusively and the two are swapped in one step
//     (RENAME_EXCHANGE): the old content lands where the new one was built, in the staging
//     folder, and is retired there (RetiredFolder.h: out of that name before its lock closes,
//     then removed).
//  3. Where the file system cannot swap, two plain renames: the old folder is first set aside in
//     the staging folder under a mark (`setAsideName`), then the new one moved to the name, then
//     the marked old content retired as in step 2. A broker killed between the two renames, or a second rename
//     that fails and whose undo fails too, leaves the name free and the old folder under its mark
//     in the staging folder; whoever removes or empties that staging folder next (the broker at
//     its start or end, the clean-up) puts it back first (SetAsideMarks.h). One killed after the
//     second rename leaves the name taken, and the marked old content goes with the staging
//     folder once no program holds it.
namespace broker {

// What a placement passes between its changes on disk.
struct PlacementCheckpoints {
  Checkpoint locked;     // the old folder's lock held, nothing moved yet
  Checkpoint setAside;   // (no swap) the old folder moved to its mark, the name free
  Checkpoint placed;     // the new folder has the name; the old one is in the staging folder
  Checkpoint oldRemoved; // the old content removed
};

// Where a finished folder goes and where it was built.
struct FolderPlace {
  const platform::OpenFolder* staging;  // holds the new folder and, for a while, the old one
  std::string builtName;                // the new folder's name in `staging`
  const platform::OpenFolder* parent;   // the folder it goes into
  std::string name;                     // its name there
  std::string shown;                    // the path of parent/name, for the lock and the texts
  std::string setAsideName;             // the old folder's mark in `staging`
};

enum class PlaceResult { Placed, InUse, Failed };

// Puts place.builtName into place as place.name. InUse (nothing changed) when another process
// holds the old folder in use; Failed, with what failed in `detail`, when it cannot be done (the
// old folder then keeps the name, or waits under its mark when the undo failed too); `moveError` is then the errno of the rename that failed, or 0
// when none did (the lock, an item of another kind there).
[[nodiscard]] PlaceResult placeFolder(const FolderPlace& place, const PlacementCheckpoints& checkpoints,
                                      std::string& detail, int& moveError);

}  // namespace broker
