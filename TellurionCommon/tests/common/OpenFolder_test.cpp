// The folder held by its descriptor that the broker's steps, the stale clean-up and the in-use
// lock work through: its walk down a relative path, its identity check and its copy. Real folders,
// links and files.
#include "OpenFolder.h"

#include "TempFolder.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tl::platform::OpenFolder;

namespace {

// Fails if the walk down a relative path follows a link or a file at any level but the last (an
// openat() or mkdirat() of "a/b" follows "a"): through a link to a folder outside, the levels
// below were made or opened there. With and without making the missing levels; what the link
// leads to must stay empty.
TEST(OpenFolder, AWalkDownAPathEndsAtALinkOrFileOnAnyLevel) {
  struct Case {
    const char* name;
    const char* blocked;  // the level replaced, below the base
    bool link;            // a link to the outside folder, else a file
  };
  const std::vector<Case> cases = {
      {"a link at the first level", "a", true},
      {"a link at the second level", "a/b", true},
      {"a link at the last level", "a/b/c", true},
      {"a file at the second level", "a/b", false},
  };
  for (const bool makeMissing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (makeMissing ? ", making missing levels" : ""));
      const tltest::TempFolder root("open-folder");
      const fs::path base = fs::path(root.path()) / "base";
      const fs::path outside = fs::path(root.path()) / "outside";
      fs::create_directories(base / "a" / "b");
      fs::create_directories(outside);
      fs::remove_all(base / c.blocked);
      if (c.link) {
        fs::create_directory_symlink(outside, base / c.blocked);
      } else {
        std::ofstream(base / c.blocked) << "a file";
      }
      OpenFolder parent;
      int error = 0;
      ASSERT_TRUE(parent.open(base.string(), error));

      OpenFolder walked;
      EXPECT_FALSE(walked.openPath(parent, "a/b/c/d", error, makeMissing));
      EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
      EXPECT_TRUE(fs::is_empty(outside));
    }
  }
  // Without a link, the missing levels are made and the deepest opened.
  const tltest::TempFolder root("open-folder");
  OpenFolder parent;
  OpenFolder walked;
  int error = 0;
  ASSERT_TRUE(parent.open(root.path(), error));
  EXPECT_FALSE(walked.openPath(parent, "a/b", error));
  EXPECT_EQ(error, ENOENT);
  ASSERT_TRUE(walked.openPath(parent, "a/b", error, /*makeMissing=*/true));
  EXPECT_TRUE(parent.kindOf("a") == OpenFolder::Kind::Folder);
  OpenFolder inner;
  ASSERT_TRUE(inner.openIn(parent, "a", error));
  EXPECT_TRUE(inner.holds("b", walked));
}

// Fails if the identity check answers by the name (a folder that another took the name of was
// taken for the one held open, and removed as it), or follows a link of that name.
TEST(OpenFolder, AFolderHeldOpenIsKnownFromAnotherOfItsName) {
  const tltest::TempFolder root("open-folder");
  const fs::path folder = fs::path(root.path()) / "2.2.0.partial";
  fs::create_directories(folder);
  OpenFolder parent;
  OpenFolder held;
  int error = 0;
  ASSERT_TRUE(parent.open(root.path(), error));
  ASSERT_TRUE(held.openIn(parent, "2.2.0.partial", error));
  EXPECT_TRUE(parent.holds("2.2.0.partial", held));

  fs::rename(folder, fs::path(root.path()) / "moved");
  fs::create_directories(folder);
  EXPECT_FALSE(parent.holds("2.2.0.partial", held));
  fs::remove(folder);
  fs::create_directory_symlink(fs::path(root.path()) / "moved", folder);
  EXPECT_FALSE(parent.holds("2.2.0.partial", held));
}

// Fails if a copied file takes its permission bits through the process's umask (under 077 a
// program of the running version lost its execute and read bits for everyone else).
TEST(OpenFolder, ACopyKeepsTheSourcesPermissionBitsWhateverTheUmask) {
  const tltest::TempFolder root("open-folder");
  const fs::path source = fs::path(root.path()) / "source";
  std::ofstream(source) << "a program";
  OpenFolder target;
  int error = 0;
  ASSERT_TRUE(target.open(root.path(), error));
  for (const mode_t mode : {mode_t{0755}, mode_t{0644}, mode_t{0700}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(source.c_str(), mode), 0);
    const mode_t before = ::umask(077);
    const bool copied = target.copyFileFrom(source.string(), "copy", error);
    ::umask(before);
    ASSERT_TRUE(copied) << error;
    struct stat status {};
    ASSERT_EQ(::stat((fs::path(root.path()) / "copy").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    EXPECT_EQ(tltest::readFile((fs::path(root.path()) / "copy").string()), "a program");
    fs::remove(fs::path(root.path()) / "copy");
  }
}

// Sets or clears the immutable flag of `path` (which even root cannot remove); false where the
// file system or the user cannot.
bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// Fails if a removal whose unlink of an item fails reports success: the clean-up then said
// "Removed directory" and counted a version as gone whose files stayed. The item that cannot be
// removed (an immutable file) stays, with the folders that hold it, and the removal answers false
// with the system's reason.
TEST(OpenFolder, ARemovalThatCannotRemoveAnItemFails) {
  const tltest::TempFolder root("open-folder-remove");
  const std::string stuck = root.path() + "/2.0.0/lib/libQENSdk.so";
  fs::create_directories(root.path() + "/2.0.0/lib");
  std::ofstream(stuck) << "held";
  if (!setImmutable(stuck, true)) GTEST_SKIP() << "no immutable files here";
  tl::platform::OpenFolder folder;
  int error = 0;
  ASSERT_TRUE(folder.open(root.path(), error));

  const bool removed = folder.removeAll("2.0.0", error);
  const bool stayed = fs::exists(stuck);
  setImmutable(stuck, false);

  EXPECT_FALSE(removed);
  EXPECT_EQ(error, EPERM);
  EXPECT_TRUE(stayed);
}

}  // namespace
