#include "FolderRename.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

namespace broker::platform {
namespace {

bool renameWith(const std::string& from, const std::string& to, unsigned int flags, int& errorCode) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return true;
  errorCode = errno;
  return false;
}

}  // namespace

bool renameNoReplace(const std::string& from, const std::string& to, int& errorCode) {
  return renameWith(from, to, RENAME_NOREPLACE, errorCode);
}

bool exchangeFolders(const std::string& first, const std::string& second, int& errorCode) {
  return renameWith(first, second, RENAME_EXCHANGE, errorCode);
}

}  // namespace broker::platform
