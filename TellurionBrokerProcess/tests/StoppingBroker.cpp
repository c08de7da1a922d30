// Linked into the tests' build of the broker program (beside its own main.cpp), in place of the
// library's passCheckpoint(), which does nothing: when the variable TL_BROKER_STOP_AT names a
// checkpoint ("name", or "name#n" for its n-th pass), the broker stops itself (SIGSTOP) there, so
// that the test that started it can look at the folders at that very point, change them, kill the
// broker or let it go on. The broker program itself has no such stop.
//
// The same build wraps the plain renames (a link seam: --wrap=renameat2 and --wrap=renameat):
// TL_BROKER_FAIL_RENAMES="<checkpoint>:<count>" fails the next <count> plain renames after that
// checkpoint with EIO, as a disk or a network file system may fail them. With the removals
// (--wrap=unlinkat) these are the broker's changes of names on disk, where TL_BROKER_STOP_AT
// also stops it: "change#n" just after its n-th change that succeeded (in either mode, the
// clean-up's too), so that a test can kill it between any two; "unlink:<name>" (or
// "unlink:<name>#n") just before it removes an item of that name, "rename:<name>" just before it
// renames one, and "open:<name>" just before it opens one inside a folder it holds (--wrap=openat),
// so that a test can change the item's place between the broker's look and its act.
#include "InstallCheckpoints.h"

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/types.h>
#include <stdio.h>

namespace {
// Plain renames still to fail; one thread (the broker's).
long gRenamesToFail = 0;

bool failsThisRename(unsigned int flags) {
  if (flags != 0 || gRenamesToFail <= 0) return false;
  --gRenamesToFail;
  errno = EIO;
  return true;
}

// The checkpoint's name, as the tests give it in TL_BROKER_STOP_AT and TL_BROKER_FAIL_RENAMES.
const char* checkpointName(broker::Checkpoint point) {
  using broker::Checkpoint;
  switch (point) {
    case Checkpoint::ArchiveSizeTaken: return "archive-size-taken";
    case Checkpoint::ArchiveRead: return "archive-read";
    case Checkpoint::Staged: return "staged";
    case Checkpoint::UnpackFolderMade: return "unpack-folder-made";
    case Checkpoint::CopiedFolderMade: return "copied-folder-made";
    case Checkpoint::UnpackedFolderMade: return "unpacked-folder-made";
    case Checkpoint::TreeWhole: return "tree-whole";
    case Checkpoint::FolderLocked: return "folder-locked";
    case Checkpoint::OldSetAside: return "old-set-aside";
    case Checkpoint::Exchanged: return "exchanged";
    case Checkpoint::OldRemoved: return "old-removed";
    case Checkpoint::VersionPlaced: return "version-placed";
    case Checkpoint::SharingLocked: return "sharing-locked";
    case Checkpoint::SharingSetAside: return "sharing-set-aside";
    case Checkpoint::SharingPlaced: return "sharing-placed";
    case Checkpoint::SharingOldRemoved: return "sharing-old-removed";
    case Checkpoint::ArchiveRemoved: return "archive-removed";
    case Checkpoint::StagingEnds: return "staging-ends";
  }
  return "";
}

// Whether TL_BROKER_STOP_AT names `point` ("point", or "point#n" for its n-th pass, counted in
// `passes`).
bool stopsAt(const std::string& point, int& passes) {
  const char* variable = std::getenv("TL_BROKER_STOP_AT");
  if (variable == nullptr) return false;
  const std::string wanted = variable;
  const std::size_t mark = wanted.find('#');
  if (wanted.substr(0, mark) != point) return false;
  const int stopAt = mark == std::string::npos ? 1 : std::atoi(wanted.c_str() + mark + 1);
  return ++passes == stopAt;
}

// After each change that succeeded.
int changed(int result) {
  static int changes = 0;
  if (result == 0 && stopsAt("change", changes)) std::raise(SIGSTOP);
  return result;
}

}  // namespace

void broker::passCheckpoint(Checkpoint point) {
  if (const char* failing = std::getenv("TL_BROKER_FAIL_RENAMES")) {
    const std::string text = failing;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.compare(0, colon, checkpointName(point)) == 0 &&
        colon == std::strlen(checkpointName(point))) {
      gRenamesToFail = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    }
  }
  // The passes of the wanted checkpoint, counted on the thread that makes the folders.
  static int passes = 0;
  if (stopsAt(checkpointName(point), passes)) std::raise(SIGSTOP);
}

extern "C" int __real_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
extern "C" int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);
extern "C" int __real_unlinkat(int folder, const char* name, int flags);

// Before a rename of `from`.
static void beforeRename(const char* from) {
  static int renames = 0;
  if (stopsAt(std::string("rename:") + from, renames)) std::raise(SIGSTOP);
}

extern "C" int __real_openat(int folder, const char* name, int flags, ...);

extern "C" int __wrap_openat(int folder, const char* name, int flags, ...) {
  static int opens = 0;
  if (stopsAt(std::string("open:") + name, opens)) std::raise(SIGSTOP);
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  return __real_openat(folder, name, flags, mode);
}

extern "C" int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  beforeRename(from);
  return failsThisRename(flags) ? -1 : changed(__real_renameat2(fromFolder, from, toFolder, to, flags));
}

extern "C" int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  beforeRename(from);
  return failsThisRename(0) ? -1 : changed(__real_renameat(fromFolder, from, toFolder, to));
}

extern "C" int __wrap_unlinkat(int folder, const char* name, int flags) {
  static int removals = 0;
  if (stopsAt(std::string("unlink:") + name, removals)) std::raise(SIGSTOP);
  return changed(__real_unlinkat(folder, name, flags));
}
