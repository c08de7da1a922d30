#include "FlaglessMount.h"

#include "BrokerTestSupport.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brokertest {
namespace {

// Whether renameat2 with `flags` fails with EINVAL from a new folder of `folder` to another name
// there, one that is free (`secondThere` false) or held by another new folder.
bool refuses(const std::string& folder, unsigned int flags, bool secondThere) {
  const std::string first = folder + "/.flag-probe-a";
  const std::string second = folder + "/.flag-probe-b";
  ::mkdir(first.c_str(), 0700);
  if (secondThere) ::mkdir(second.c_str(), 0700);
  const bool refused = ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), flags) != 0 && errno == EINVAL;
  ::rmdir(first.c_str());
  ::rmdir(second.c_str());
  return refused;
}

}  // namespace

FlaglessMount::FlaglessMount(const std::string& folder, bool hardRemove) : mFolder(folder) {
  if (::geteuid() != 0) {
    mProblem = "a mount namespace needs root";
    return;
  }
  // Mounts made from here on stay in this process and its children.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    mProblem = std::string("cannot make a mount namespace: ") + std::strerror(errno);
    return;
  }
  // hard_remove: a file removed while open goes at once, as on a local file system, instead of
  // staying as a hidden file until its last close (which the kernel reports later, after
  // close() returned): what a folder holds then depends on no timing. Without it, only a removal
  // that closes a file before it removes it leaves no hidden file.
  std::vector<std::string> command = {"bindfs"};
  if (hardRemove) command.insert(command.end(), {"-o", "hard_remove"});
  command.insert(command.end(), {folder, folder});
  const RunResult mounted = run(command);
  if (mounted.exitStatus != 0) {
    mProblem = "bindfs failed: " + mounted.output;
    return;
  }
  mMounted = true;
  // (The kernel itself answers EEXIST to RENAME_NOREPLACE onto a name that is taken.)
  if (!refuses(folder, RENAME_NOREPLACE, false) || !refuses(folder, RENAME_EXCHANGE, true)) {
    mProblem = "the bindfs mount takes rename flags";
  }
}

FlaglessMount::~FlaglessMount() {
  // Detached at once, even while a killed program's descriptor still holds a file there.
  if (mMounted) ::umount2(mFolder.c_str(), MNT_DETACH);
}

}  // namespace brokertest
