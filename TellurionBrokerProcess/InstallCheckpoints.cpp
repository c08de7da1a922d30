#include "InstallCheckpoints.h"

namespace broker {
namespace {
CheckpointHook gHook = nullptr;
}  // namespace

const char* checkpointName(Checkpoint point) {
  switch (point) {
    case Checkpoint::Staged: return "staged";
    case Checkpoint::UnpackFolderMade: return "unpack-folder-made";
    case Checkpoint::TreeWhole: return "tree-whole";
    case Checkpoint::FolderLocked: return "folder-locked";
    case Checkpoint::Exchanged: return "exchanged";
    case Checkpoint::OldRemoved: return "old-removed";
  }
  return "";
}

void setCheckpointHook(CheckpointHook hook) { gHook = hook; }

void passCheckpoint(Checkpoint point) {
  if (gHook != nullptr) gHook(point);
}

}  // namespace broker
