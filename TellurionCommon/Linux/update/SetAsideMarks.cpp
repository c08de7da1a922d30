#include "SetAsideMarks.h"

#include "FailureText.h"
#include "RetiredFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>

namespace tlupdate {
namespace {

using tl::failureText;
using tl::platform::OpenFolder;

// <company>/DXQplugin, made when missing (as the broker makes it) and never followed as a link.
bool openSharingParent(const OpenFolder& product, OpenFolder& parent, int& error) {
  OpenFolder company;
  return company.openIn(product, "..", error) &&
         (company.makeFolder(kSharingFolderName, error) || error == EEXIST) &&
         parent.openIn(company, kSharingFolderName, error);
}

}  // namespace

SetAsideMarks::Result SetAsideMarks::settle(const OpenFolder& product, const OpenFolder& staging,
                                            const std::string& version, std::string& detail) {
  const Result result = settleMark(staging, kVersionSetAside, product, version, detail);
  if (result != Result::Settled || staging.kindOf(kSharingSetAside) != OpenFolder::Kind::Folder) return result;
  OpenFolder sharingParent;
  int error = 0;
  if (!openSharingParent(product, sharingParent, error)) {
    detail = failureText(std::string("cannot open the folder to put ") + kSharingSetAside + " back into", error);
    return Result::Failed;
  }
  return settleMark(staging, kSharingSetAside, sharingParent, version, detail);
}

SetAsideMarks::Result SetAsideMarks::settleMark(const OpenFolder& staging, const char* mark, const OpenFolder& parent,
                                                const std::string& name, std::string& detail) {
  // Anything but a folder under a mark (nothing there included) holds no version.
  if (staging.kindOf(mark) != OpenFolder::Kind::Folder) return Result::Settled;
  if (parent.kindOf(name) == OpenFolder::Kind::Missing) {
    // The staging folder's lock keeps every broker of this version away, and no one else makes
    // the folder: the name stays free between the look and the rename.
    if (::renameat(staging.descriptor(), mark, parent.descriptor(), name.c_str()) == 0) return Result::Settled;
    detail = failureText(std::string("cannot put ") + mark + " back as " + name, errno);
    return Result::Failed;
  }
  // The new folder has the name: the marked one is old content, which goes only while no
  // program holds it, out of the mark before its lock is closed. Locked through the folder held open, so that a link put under the mark
  // meanwhile gets no lock file.
  OpenFolder old;
  tl::VersionFolderLock lock;
  int error = 0;
  const tl::VersionFolderLock::Result locked =
      old.openIn(staging, mark, error) ? lock.tryAcquire(old, tl::VersionFolderLock::Mode::Exclusive, error)
                                       : tl::VersionFolderLock::Result::Failed;
  if (locked == tl::VersionFolderLock::Result::Acquired) {
    std::uintmax_t removed = 0;
    switch (retireFolder(staging, mark, old, lock, removed, error)) {
      case RetireResult::Removed:
      case RetireResult::Retired:  // no longer under the mark: it goes with the staging folder
        return Result::Settled;
      case RetireResult::NotThere:
        detail = std::string(mark) + " was replaced while it was locked";
        return Result::Failed;
      case RetireResult::Kept:
      case RetireResult::Failed:
        break;
    }
    detail = failureText(std::string("cannot retire ") + mark, error);
    return Result::Failed;
  }
  if (locked == tl::VersionFolderLock::Result::InUse || locked == tl::VersionFolderLock::Result::Busy) {
    detail = std::string(mark) + " is in use by another process";
    return Result::InUse;
  }
  detail = failureText(std::string("cannot lock ") + mark, error);
  return Result::Failed;
}

}  // namespace tlupdate
