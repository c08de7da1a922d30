/*
 * Builds a product folder's version subfolders for tests. Each is either a symlink to one shared
 * outside folder or a real folder with a plug-in file. An InUse folder is also held by a shared
 * non-blocking flock on its .inuse file. The outside folder holds a file of the same name with
 * other content. The locks last as long as the object, whose destructor closes their descriptors.
 */
#include "VersionFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tltest {

VersionFolders::VersionFolders(const std::string& product, const std::vector<VersionFolder>& folders,
                               const std::string& outside) {
  fs::create_directories(outside);
  std::ofstream(outside + "/npTellurion.so") << "not ours";
  for (const VersionFolder& f : folders) {
    const std::string folder = product + "/" + f.name;
    if (f.kind == VersionKind::Link) {
      fs::create_directory_symlink(outside, folder);
      continue;
    }
    fs::create_directories(folder);
    std::ofstream(folder + "/npTellurion.so") << "plug-in";
    if (f.kind == VersionKind::InUse) {
      const int fd = ::open((folder + "/.inuse").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
      // Only an open descriptor is kept. The lock lasts until the destructor closes it.
      if (fd >= 0) mLocks.push_back(fd);
    }
  }
}

VersionFolders::~VersionFolders() {
  for (int fd : mLocks) ::close(fd);
}

}  // namespace tltest
