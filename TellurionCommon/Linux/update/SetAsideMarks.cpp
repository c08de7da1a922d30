#include "SetAsideMarks.h"

#include "FailureText.h"
#include "UniqueFd.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace tlupdate {
namespace {

using tl::failureText;
using tl::platform::UniqueFd;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether `name` in `folder` is missing (ENOENT), or a real folder; a link is neither.
bool isMissing(int folder, const char* name) {
  struct stat status {};
  return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}
bool isFolder(int folder, const char* name) {
  struct stat status {};
  return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// <company>/DXQplugin, made when missing (as the broker makes it) and never followed as a link.
UniqueFd openSharingParent(int product) {
  const UniqueFd company(::openat(product, "..", kFolderFlags));
  if (!company.valid()) return UniqueFd();
  if (::mkdirat(company.get(), kSharingFolderName, 0755) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(::openat(company.get(), kSharingFolderName, kFolderFlags));
}

}  // namespace

SetAsideMarks::Result SetAsideMarks::settle(int product, int staging, const std::string& version,
                                            std::string& detail) {
  mHeld.clear();
  const Result result = settleMark(staging, kVersionSetAside, product, version, detail);
  if (result != Result::Settled || !isFolder(staging, kSharingSetAside)) return result;
  const UniqueFd sharingParent = openSharingParent(product);
  if (!sharingParent.valid()) {
    detail = failureText(std::string("cannot open the folder to put ") + kSharingSetAside + " back into", errno);
    return Result::Failed;
  }
  return settleMark(staging, kSharingSetAside, sharingParent.get(), version, detail);
}

SetAsideMarks::Result SetAsideMarks::settleMark(int staging, const char* mark, int parent, const std::string& name,
                                                std::string& detail) {
  // Anything but a folder under a mark (nothing there included) holds no version.
  if (!isFolder(staging, mark)) return Result::Settled;
  if (isMissing(parent, name.c_str())) {
    // The staging folder's lock keeps every broker of this version away, and no one else makes
    // the folder: the name stays free between the look and the rename.
    if (::renameat(staging, mark, parent, name.c_str()) == 0) return Result::Settled;
    detail = failureText(std::string("cannot put ") + mark + " back as " + name, errno);
    return Result::Failed;
  }
  // The new folder has the name: the marked one is old content, which goes only while no
  // program holds it. Locked through the folder held open, so that a link put under the mark
  // meanwhile gets no lock file.
  const UniqueFd old(::openat(staging, mark, kFolderFlags));
  tl::VersionFolderLock lock;
  int error = errno;
  const tl::VersionFolderLock::Result locked =
      old.valid() ? lock.tryAcquire("/proc/self/fd/" + std::to_string(old.get()), tl::VersionFolderLock::Mode::Exclusive,
                                    error)
                  : tl::VersionFolderLock::Result::Failed;
  if (locked == tl::VersionFolderLock::Result::Acquired) {
    mHeld.push_back(std::move(lock));
    return Result::Settled;
  }
  if (locked == tl::VersionFolderLock::Result::InUse) {
    detail = std::string(mark) + " is in use by another process";
    return Result::InUse;
  }
  detail = failureText(std::string("cannot lock ") + mark, error);
  return Result::Failed;
}

}  // namespace tlupdate
