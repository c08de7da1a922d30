/*
 * Wraps renameat2 so that every rename names both items relative to an open folder's descriptor.
 * The three public calls differ only in the flags they pass. refusesRenameFlags lets a caller fall
 * back from a flagged rename to a plain one.
 */
#include "FolderRename.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

namespace broker::platform {
namespace {

bool renameWith(const OpenFolder& fromFolder, const std::string& from, const OpenFolder& toFolder,
                const std::string& to, unsigned int flags, int& errorCode) {
  // Both names resolve against their folders' descriptors, never the working folder; flags 0 makes
  // this a plain renameat.
  if (::renameat2(fromFolder.descriptor(), from.c_str(), toFolder.descriptor(), to.c_str(), flags) == 0) return true;
  // errno is read right after the failed call, before anything else can overwrite it.
  errorCode = errno;
  return false;
}

}  // namespace

bool renameNoReplace(const OpenFolder& fromFolder, const std::string& from, const OpenFolder& toFolder,
                     const std::string& to, int& errorCode) {
  return renameWith(fromFolder, from, toFolder, to, RENAME_NOREPLACE, errorCode);
}

bool exchangeFolders(const OpenFolder& firstFolder, const std::string& first, const OpenFolder& secondFolder,
                     const std::string& second, int& errorCode) {
  return renameWith(firstFolder, first, secondFolder, second, RENAME_EXCHANGE, errorCode);
}

bool renamePlain(const OpenFolder& fromFolder, const std::string& from, const OpenFolder& toFolder,
                 const std::string& to, int& errorCode) {
  return renameWith(fromFolder, from, toFolder, to, 0, errorCode);
}

bool refusesRenameFlags(int errorCode) {
  // These are the codes renameat2 gives for a flag it cannot apply; a caller then checks the
  // target itself and retries with renamePlain.
  return errorCode == EINVAL || errorCode == ENOSYS || errorCode == EOPNOTSUPP;
}

}  // namespace broker::platform
