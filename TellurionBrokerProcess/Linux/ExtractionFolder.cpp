/*
 * Thin forwards to the held OpenFolder: open and openIn set mFolder, and makeFolder and openFolder
 * walk a relative path from it through OpenFolder::openPath.
 */
#include "ExtractionFolder.h"

namespace broker::platform {

bool ExtractionFolder::open(const std::string& path, int& errorCode) { return mFolder.open(path, errorCode); }

bool ExtractionFolder::openIn(const tl::platform::OpenFolder& parent, const std::string& name, int& errorCode) {
  return mFolder.openIn(parent, name, errorCode);
}

bool ExtractionFolder::makeFolder(const std::string& relative, int& errorCode) const {
  // The folder opened by the walk is dropped at once; only whether every level exists or was made
  // matters.
  tl::platform::OpenFolder made;
  return made.openPath(mFolder, relative, errorCode, /*makeMissing=*/true);
}

bool ExtractionFolder::openFolder(const std::string& relative, tl::platform::OpenFolder& folder,
                                  int& errorCode) const {
  return folder.openPath(mFolder, relative, errorCode);
}

}  // namespace broker::platform
