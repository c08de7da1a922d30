/*
 * Maps installation checkpoints to fixed lowercase, hyphenated names, such as OldSetAside to
 * "old-set-aside".
 */
#include "InstallCheckpoints.h"

namespace broker {

const char* checkpointName(Checkpoint point) {
  switch (point) {
    case Checkpoint::Staged: return "staged";
    case Checkpoint::UnpackFolderMade: return "unpack-folder-made";
    case Checkpoint::TreeWhole: return "tree-whole";
    case Checkpoint::FolderLocked: return "folder-locked";
    case Checkpoint::OldSetAside: return "old-set-aside";
    case Checkpoint::Exchanged: return "exchanged";
    case Checkpoint::OldRemoved: return "old-removed";
    case Checkpoint::SharingLocked: return "sharing-locked";
    case Checkpoint::SharingSetAside: return "sharing-set-aside";
    case Checkpoint::SharingPlaced: return "sharing-placed";
    case Checkpoint::SharingOldRemoved: return "sharing-old-removed";
  }
  // Checkpoints with no case above, such as ArchiveRead, VersionPlaced or StagingEnds, and any
  // value outside the enum, fall through to this empty name.
  return "";
}

}  // namespace broker
