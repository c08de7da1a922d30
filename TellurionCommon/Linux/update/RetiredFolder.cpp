#include "RetiredFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tlupdate {

bool isRetiredName(const std::string& name) { return name.rfind(kRetiredPrefix, 0) == 0; }

RetireResult retireFolder(const tl::platform::OpenFolder& parent, const std::string& name,
                          const tl::platform::OpenFolder& folder, tl::VersionFolderLock& lock, std::uintmax_t& removed,
                          int& error, const std::function<bool(int& error)>& whileRetired) {
  removed = 0;
  error = 0;
  struct stat held {};
  if (::fstat(folder.descriptor(), &held) != 0) {
    error = errno;
    return RetireResult::Failed;
  }
  if (!parent.holds(name, folder)) return RetireResult::NotThere;
  // The inode number keeps two retired folders of one name apart while both exist.
  const std::string retired = kRetiredPrefix + name + "-" + std::to_string(held.st_ino);
  if (::renameat(parent.descriptor(), name.c_str(), parent.descriptor(), retired.c_str()) != 0) {
    error = errno;
    return RetireResult::Failed;
  }
  // Something that took the name between the look and the rename is not ours: it goes back.
  if (!parent.holds(retired, folder)) {
    (void)::renameat(parent.descriptor(), retired.c_str(), parent.descriptor(), name.c_str());
    return RetireResult::NotThere;
  }
  if (whileRetired && !whileRetired(error)) {
    // Still locked, so no program met the name missing without being refused anyway.
    (void)::renameat(parent.descriptor(), retired.c_str(), parent.descriptor(), name.c_str());
    return RetireResult::Kept;
  }
  lock.closeLockFile();
  return removeRetired(parent, retired, folder, removed, error) ? RetireResult::Removed : RetireResult::Retired;
}

bool removeRetired(const tl::platform::OpenFolder& parent, const std::string& retiredName,
                   const tl::platform::OpenFolder& folder, std::uintmax_t& removed, int& error) {
  removed = 0;
  std::vector<std::string> names;
  if (!folder.list(names, error)) return false;
  for (const std::string& item : names) {
    std::uintmax_t count = 0;
    const bool done = folder.removeAll(item, error, &count);
    if (item != tl::VersionFolderLock::kLockFileName) removed += count;
    if (!done) return false;
  }
  // As an empty folder only: whatever took the retired name meanwhile keeps its content.
  if (::unlinkat(parent.descriptor(), retiredName.c_str(), AT_REMOVEDIR) == 0) {
    ++removed;
    return true;
  }
  error = errno;
  return error == ENOENT;  // the other remover's
}

}  // namespace tlupdate
