// Linked into the tests' build of the broker program (beside its own main.cpp), in place of the
// library's passCheckpoint(), which does nothing: when the variable TL_BROKER_STOP_AT names a
// checkpoint ("name", or "name#n" for its n-th pass), the broker stops itself (SIGSTOP) there, so
// that the test that started it can look at the folders at that very point, change them, kill the
// broker or let it go on. The broker program itself has no such stop.
#include "InstallCheckpoints.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// The checkpoint's name, as the tests give it in TL_BROKER_STOP_AT.
const char* checkpointName(broker::Checkpoint point) {
  using broker::Checkpoint;
  switch (point) {
    case Checkpoint::Staged: return "staged";
    case Checkpoint::UnpackFolderMade: return "unpack-folder-made";
    case Checkpoint::CopiedFolderMade: return "copied-folder-made";
    case Checkpoint::UnpackedFolderMade: return "unpacked-folder-made";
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
  return "";
}

}  // namespace

void broker::passCheckpoint(Checkpoint point) {
  const char* variable = std::getenv("TL_BROKER_STOP_AT");
  if (variable == nullptr) return;
  const std::string wanted = variable;
  const std::size_t mark = wanted.find('#');
  if (wanted.substr(0, mark) != checkpointName(point)) return;
  // The passes of the wanted checkpoint, counted on the thread that makes the folders.
  static int passes = 0;
  const int stopAt = mark == std::string::npos ? 1 : std::atoi(wanted.c_str() + mark + 1);
  if (++passes == stopAt) std::raise(SIGSTOP);
}
