// The version folders' in-use lock against holders that delete its file, and against a ".inuse"
// that is no plain file. Real files and descriptors; the test program's flock() (linked in place
// of the C library's with --wrap) lets a step run between the lock's open and its flock, where
// another holder acts.
#include "VersionFolderLock.h"
#include "FlockSeam.h"

#include "OpenFolder.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using tltest::gBeforeNextFlock;

namespace fs = std::filesystem;
using tl::VersionFolderLock;

namespace {

// Another holder's descriptor on the lock file, locked as asked; -1 when it could not lock.
int lockAsAnotherHolder(const std::string& path, int operation) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && __real_flock(fd, operation | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Fails if the lock is taken on a file that its holder deleted between the lock's open and its
// flock: the lock then excluded nobody, and a second holder worked in the folder beside the
// first (a clean-up removing an abandoned staging folder and a broker starting in it).
TEST(VersionFolderLock, HoldsTheFileThatIsAtThePathOnceLocked) {
  struct Case {
    const char* name;
    VersionFolderLock::Mode mode;
    bool nextHolderComes;  // the deleted file is made anew and locked by a next holder
    VersionFolderLock::Result result;
  };
  const std::vector<Case> cases = {
      {"a shared taker, a next holder has the new file", VersionFolderLock::Mode::Shared, true,
       VersionFolderLock::Result::InUse},
      {"an exclusive taker, a next holder has the new file", VersionFolderLock::Mode::Exclusive, true,
       VersionFolderLock::Result::InUse},
      {"a shared taker, nobody else", VersionFolderLock::Mode::Shared, false, VersionFolderLock::Result::Acquired},
      {"an exclusive taker, nobody else", VersionFolderLock::Mode::Exclusive, false,
       VersionFolderLock::Result::Acquired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("inuse");
    const std::string path = folder.path() + "/" + VersionFolderLock::kLockFileName;
    const int first = lockAsAnotherHolder(path, LOCK_EX);
    ASSERT_GE(first, 0);
    int next = -1;
    // The first holder removes the file and goes, as a clean-up does with the folder.
    gBeforeNextFlock = [&] {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      if (c.nextHolderComes) {
        next = lockAsAnotherHolder(path, LOCK_EX);
        EXPECT_GE(next, 0);
      }
      ::close(first);
    };

    VersionFolderLock lock;
    int error = 0;
    EXPECT_EQ(lock.tryAcquire(folder.path(), c.mode, error), c.result);

    EXPECT_FALSE(gBeforeNextFlock);
    if (c.result == VersionFolderLock::Result::Acquired) {
      // Whoever comes now meets the lock on the file at the path.
      EXPECT_EQ(lockAsAnotherHolder(path, LOCK_EX), -1);
    }
    if (next >= 0) ::close(next);
  }
}

// Fails if a ".inuse" that is no plain file is followed or blocks for good: through a link the
// lock file lay elsewhere (the exclusive taker wrote the link's target), and a link or a folder
// of that name made every later update and clean-up fail until a person removed it. A shared
// taker (a running program) fails on it and changes nothing; an exclusive one (the broker, the
// clean-up) removes it, never what it leads to, and holds a plain file in its place. A pipe of
// that name must not hang either.
TEST(VersionFolderLock, AnInUseEntryThatIsNoPlainFileIsRemovedOnlyByAnExclusiveTaker) {
  const tltest::TempFolder elsewhere("inuse-elsewhere");
  const std::string target = elsewhere.path() + "/target";
  std::ofstream(target) << "not the lock's";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"a link to a file", [&](const std::string& p) { fs::create_symlink(target, p); }},
      {"a link to a folder", [&](const std::string& p) { fs::create_directory_symlink(elsewhere.path(), p); }},
      {"a dangling link", [&](const std::string& p) { fs::create_symlink(elsewhere.path() + "/none", p); }},
      {"a folder with a file in it",
       [&](const std::string& p) {
         fs::create_directory(p);
         std::ofstream(p + "/inside") << "x";
       }},
      {"a pipe", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("inuse");
    const std::string path = folder.path() + "/" + VersionFolderLock::kLockFileName;
    c.make(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    VersionFolderLock shared;
    int error = 0;
    EXPECT_EQ(shared.tryAcquire(folder.path(), VersionFolderLock::Mode::Shared, error),
              VersionFolderLock::Result::Failed);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    VersionFolderLock exclusive;
    EXPECT_EQ(exclusive.tryAcquire(folder.path(), VersionFolderLock::Mode::Exclusive, error),
              VersionFolderLock::Result::Acquired);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(lockAsAnotherHolder(path, LOCK_SH), -1);
    // What a link led to is as it was.
    std::string content;
    std::getline(std::ifstream(target), content);
    EXPECT_EQ(content, "not the lock's");
    EXPECT_FALSE(fs::exists(elsewhere.path() + "/none"));
  }
}

// Fails if a shared taker takes the lock exclusively (the second of two programs running from one
// version then failed on it and ran unlocked, so a clean-up could remove the version under it), if
// either kind lets the other in, or if an exclusive taker cannot tell another remover from a
// program: a second clean-up took the first one's lock for a loaded plug-in's. A remover's mark
// answers Busy, also once its in-use file is closed for the removal, and a program's lock InUse.
TEST(VersionFolderLock, SharedHoldersShareAndExcludeOnlyAnExclusiveOne) {
  using Mode = VersionFolderLock::Mode;
  using Result = VersionFolderLock::Result;
  struct Case {
    const char* name;
    Mode first;
    bool firstClosesItsFile;  // as a removal does before it removes the folder
    Mode second;
    Result result;
  };
  const std::vector<Case> cases = {
      {"two shared holders", Mode::Shared, false, Mode::Shared, Result::Acquired},
      {"shared, then exclusive", Mode::Shared, false, Mode::Exclusive, Result::InUse},
      {"exclusive, then shared", Mode::Exclusive, false, Mode::Shared, Result::InUse},
      {"two exclusive holders", Mode::Exclusive, false, Mode::Exclusive, Result::Busy},
      {"exclusive removing, then exclusive", Mode::Exclusive, true, Mode::Exclusive, Result::Busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("inuse");
    VersionFolderLock first;
    VersionFolderLock second;
    int error = 0;
    ASSERT_EQ(first.tryAcquire(folder.path(), c.first, error), Result::Acquired);
    if (c.firstClosesItsFile) first.closeLockFile();
    EXPECT_EQ(second.tryAcquire(folder.path(), c.second, error), c.result);
    EXPECT_EQ(second.held(), c.result == Result::Acquired);
    // A refused taker holds nothing: the first one's lock is let go, and it takes the folder.
    first.release();
    EXPECT_EQ(second.tryAcquire(folder.path(), Mode::Exclusive, error), Result::Acquired);
  }
}

// Fails if the lock of a folder held open is taken through its name: swapped for a link to
// another folder after it was opened, the lock file was made in that other folder.
TEST(VersionFolderLock, AFolderHeldOpenIsLockedWhateverHasItsName) {
  const tltest::TempFolder root("inuse-held");
  const fs::path folder = fs::path(root.path()) / "2.0.0";
  const fs::path elsewhere = fs::path(root.path()) / "elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  tl::platform::OpenFolder held;
  int error = 0;
  ASSERT_TRUE(held.open(folder.string(), error));
  fs::rename(folder, fs::path(root.path()) / "moved");
  fs::create_directory_symlink(elsewhere, folder);

  VersionFolderLock lock;
  EXPECT_EQ(lock.tryAcquire(held, VersionFolderLock::Mode::Exclusive, error), VersionFolderLock::Result::Acquired);

  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(lockAsAnotherHolder((fs::path(root.path()) / "moved" / VersionFolderLock::kLockFileName).string(), LOCK_SH),
            -1);
}

}  // namespace

// Fails if a program is admitted into a folder that a remover retired between the program's open
// of the folder and its flock: the remover renamed the folder out of its name and closed its lock
// (as it does before removing it), and the program's lock, taken on the in-use file still in the
// renamed folder, held a folder on its way out. The name it opened is then gone (no lock) or
// leads to a new folder (locked there).
TEST(VersionFolderLock, AFolderRetiredBeforeTheFlockIsNotHeld) {
  for (const bool newFolder : {false, true}) {
    SCOPED_TRACE(newFolder ? "a new folder has the name" : "the name is gone");
    const tltest::TempFolder root("inuse-retired");
    const fs::path folder = fs::path(root.path()) / "2.0.0";
    const fs::path retired = fs::path(root.path()) / ".retired-2.0.0";
    fs::create_directories(folder);
    gBeforeNextFlock = [&] {
      fs::rename(folder, retired);
      if (newFolder) fs::create_directories(folder);
    };

    VersionFolderLock lock;
    int error = 0;
    EXPECT_EQ(lock.tryAcquire(folder.string(), VersionFolderLock::Mode::Shared, error),
              newFolder ? VersionFolderLock::Result::Acquired : VersionFolderLock::Result::Failed);

    EXPECT_FALSE(gBeforeNextFlock);
    const int retiredLock = lockAsAnotherHolder((retired / VersionFolderLock::kLockFileName).string(), LOCK_EX);
    EXPECT_GE(retiredLock, 0) << "the retired folder is held";
    if (retiredLock >= 0) ::close(retiredLock);
    if (newFolder) {
      EXPECT_EQ(lockAsAnotherHolder((folder / VersionFolderLock::kLockFileName).string(), LOCK_EX), -1);
    }
  }
}
