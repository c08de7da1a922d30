#include "ExtractionFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace broker::platform {

bool ExtractionFolder::open(const std::string& path, int& errorCode) { return mFolder.open(path, errorCode); }

bool ExtractionFolder::openIn(const OpenFolder& parent, const std::string& name, int& errorCode) {
  return mFolder.openIn(parent, name, errorCode);
}

bool ExtractionFolder::makeFolder(const std::string& relative, int& errorCode) const {
  if (::mkdirat(mFolder.descriptor(), relative.c_str(), 0755) == 0) return true;
  errorCode = errno;
  if (errorCode != EEXIST) return false;
  struct stat status {};
  if (::fstatat(mFolder.descriptor(), relative.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
    return true;
  }
  errorCode = ENOTDIR;
  return false;
}

}  // namespace broker::platform
