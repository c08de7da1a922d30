#include "VersionFolderInUse.h"

#include <filesystem>

namespace tl {

VersionFolderInUse::VersionFolderInUse(const std::string& libraryPath)
    : mFolder(std::filesystem::path(libraryPath).parent_path().string()) {
  // The error code is 0 when the lock is had.
  (void)mLock.tryAcquire(mFolder, VersionFolderLock::Mode::Shared, mError);
}

}  // namespace tl
