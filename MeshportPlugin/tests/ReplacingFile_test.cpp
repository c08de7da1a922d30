// The download's own file: real files and locks in a private folder; the program's close() and
// fcntl() (linked in place of the C library's with --wrap: FileSeam.h, LockSeam.h) let a close
// fail as a network folder's does and let a clean-up act between a file's making and its lock.
#include "ReplacingFile.h"

#include "FileSeam.h"
#include "LockSeam.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using tl::platform::UniqueFd;

void writeFile(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The path of the file `fd` is open on.
std::string pathOf(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); }

// Takes the lock a writer takes, through a descriptor of its own; true when it holds it.
bool lockAsAWriter(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Fails if the clean-up removes anything but a file of the download's own name that no writer
// holds: a download under way (its writer in this process, as a second plug-in instance of the
// browser would find it, or another descriptor's lock), the archive or its signature, names near
// the form, or what is no regular file (a link would take the removal outside, a pipe would hang
// the open). An abandoned file is removed, and the download under way still commits.
TEST(ReplacingFile, RemoveAbandonedTakesOnlyUnheldFilesOfItsOwnName) {
  const tltest::TempFolder folder("replacing-file");
  const std::string path = folder.path() + "/download.vz";
  const tltest::TempFolder outside("replacing-file-outside");
  writeFile(outside.path() + "/target", "not ours");
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> make;
    bool removed;
  };
  const auto plainFile = [](const std::string& at) { writeFile(at, "abandoned"); };
  std::vector<UniqueFd> holders;
  const std::vector<Case> cases = {
      {"download.vz.aB3xY9", plainFile, true},
      {"download.vz.000000", plainFile, true},
      {"download.vz.hEld00",
       [&](const std::string& at) {
         plainFile(at);
         holders.emplace_back(::open(at.c_str(), O_RDWR | O_CLOEXEC));
         EXPECT_TRUE(lockAsAWriter(holders.back().get()));
       },
       false},
      {"download.vz", plainFile, false},
      {"download.vz.sig", plainFile, false},
      {"download.vz.abcde", plainFile, false},
      {"download.vz.abcdefg", plainFile, false},
      {"download.vz.abc-ef", plainFile, false},
      {"download.vzXabcdef", plainFile, false},
      {"other.vz.abcdef", plainFile, false},
      {"download.vz.folder", [](const std::string& at) { fs::create_directory(at); }, false},
      {"download.vz.pipe00", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
      {"download.vz.link00",
       [&](const std::string& at) { fs::create_symlink(outside.path() + "/target", at); },
       false},
  };
  for (const Case& c : cases) c.make(folder.path() + "/" + c.name);
  int error = 0;
  const std::unique_ptr<ReplacingFile> underWay = ReplacingFile::create(path, error);
  ASSERT_TRUE(underWay) << std::strerror(error);
  ASSERT_TRUE(tl::platform::writeAll(underWay->fd(), "whole", 5));

  const std::vector<std::string> removed = ReplacingFile::removeAbandoned(path);

  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = folder.path() + "/" + c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(at)), !c.removed);
    if (c.removed) expected.push_back(at);
  }
  std::vector<std::string> sorted = removed;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  EXPECT_EQ(tltest::readFile(outside.path() + "/target"), "not ours");
  EXPECT_TRUE(underWay->commit(error)) << std::strerror(error);
  EXPECT_EQ(tltest::readFile(path), "whole");
}

// Fails if a clean-up that comes between the making of a download's file and its lock (the only
// moment a file of that name is unheld and still in use) costs the download more than that name:
// one that removed the file left the writer writing to a file without a name, whose commit then
// failed; one that held it (about to remove it) left the writer sharing the file with it. The
// writer makes another file and the download commits whole.
TEST(ReplacingFile, ACleanUpBetweenAFilesMakingAndItsLockCostsOnlyItsName) {
  struct Case {
    const char* name;
    bool removes;  // the clean-up removes the file; else it holds it
  };
  const Case cases[] = {{"the clean-up removed the file", true}, {"the clean-up holds the file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("replacing-file");
    const std::string path = folder.path() + "/download.vz";
    std::string taken;
    UniqueFd holder;
    lockseam::runBeforeNextLock([&](int fd) {
      taken = pathOf(fd);
      if (c.removes) {
        EXPECT_EQ(ReplacingFile::removeAbandoned(path), std::vector<std::string>{taken});
      } else {
        holder.reset(::open(taken.c_str(), O_RDWR | O_CLOEXEC));
        EXPECT_TRUE(lockAsAWriter(holder.get()));
      }
    });
    int error = 0;
    const std::unique_ptr<ReplacingFile> file = ReplacingFile::create(path, error);
    ASSERT_TRUE(file) << std::strerror(error);
    ASSERT_FALSE(taken.empty());
    EXPECT_NE(pathOf(file->fd()), taken);
    ASSERT_TRUE(tl::platform::writeAll(file->fd(), "whole", 5));
    EXPECT_TRUE(file->commit(error)) << std::strerror(error);
    EXPECT_EQ(tltest::readFile(path), "whole");
    // The held one is its holder's to remove, and goes once it is let go.
    holder.reset();
    (void)ReplacingFile::removeAbandoned(path);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"download.vz"});
  }
}

// Fails if a lock refused for any reason is taken for a name that a clean-up holds: on a file
// system without a lock service (ENOLCK) or one that fails the call (EIO, EINVAL, EBADF), the
// writer gave up every name it made, leaving each behind, and the download failed after its last
// try. A lock refused so is no holder: the writer keeps the file it made, unlocked, and the
// download commits with nothing else left.
TEST(ReplacingFile, ALockRefusedForAnotherReasonThanAHolderKeepsTheFile) {
  for (const int refusal : {ENOLCK, EIO, EINVAL, EBADF}) {
    SCOPED_TRACE(std::strerror(refusal));
    const tltest::TempFolder folder("replacing-file");
    const std::string path = folder.path() + "/download.vz";
    std::string refused;
    lockseam::runBeforeNextLock([&](int fd) { refused = pathOf(fd); });
    lockseam::refuseNextLock(refusal);
    int error = 0;
    const std::unique_ptr<ReplacingFile> file = ReplacingFile::create(path, error);
    ASSERT_TRUE(file) << std::strerror(error);
    EXPECT_EQ(pathOf(file->fd()), refused);
    ASSERT_TRUE(tl::platform::writeAll(file->fd(), "whole", 5));

    EXPECT_TRUE(file->commit(error)) << std::strerror(error);
    EXPECT_EQ(tltest::readFile(path), "whole");
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"download.vz"});
  }
}

// Fails if the clean-up removes a file by its name without checking, under its lock, that the
// name still leads to the file it locked: between its open of an abandoned file and its lock,
// another clean-up removed that file and a new file took the name (renamed there), and the
// unlink by name removed the newcomer. The clean-up leaves it and reports nothing removed.
TEST(ReplacingFile, AFileThatTookTheNameBetweenTheLookAndTheLockIsLeft) {
  const tltest::TempFolder folder("replacing-file");
  const std::string path = folder.path() + "/download.vz";
  const std::string abandoned = path + ".aB3xY9";
  writeFile(abandoned, "abandoned");
  lockseam::runBeforeNextLock([&](int fd) {
    ASSERT_EQ(pathOf(fd), abandoned);
    writeFile(folder.path() + "/newcomer", "not abandoned");
    ASSERT_EQ(::rename((folder.path() + "/newcomer").c_str(), abandoned.c_str()), 0) << std::strerror(errno);
  });

  const std::vector<std::string> removed = ReplacingFile::removeAbandoned(path);

  EXPECT_EQ(removed, std::vector<std::string>{});
  EXPECT_EQ(tltest::readFile(abandoned), "not abandoned");
}

// Fails if the commit lets go of its file's lock before the rename that ends its name: the close
// that reports a lost write comes first, and a clean-up right after it took the whole download for
// an abandoned one and removed it, so that the rename failed. A clean-up between the two finds the
// file held and removes nothing.
TEST(ReplacingFile, ACleanUpBetweenTheCommitsCloseAndItsRenameRemovesNothing) {
  const tltest::TempFolder folder("replacing-file");
  const std::string path = folder.path() + "/download.vz";
  int error = 0;
  const std::unique_ptr<ReplacingFile> file = ReplacingFile::create(path, error);
  ASSERT_TRUE(file) << std::strerror(error);
  ASSERT_TRUE(tl::platform::writeAll(file->fd(), "whole", 5));
  std::vector<std::string> removed = {"the clean-up did not run"};
  fileseam::runAfterNextCloseUnder(folder.path() + "/download.vz.",
                                   [&] { removed = ReplacingFile::removeAbandoned(path); });

  EXPECT_TRUE(file->commit(error)) << std::strerror(error);
  EXPECT_EQ(removed, std::vector<std::string>{});
  EXPECT_EQ(tltest::readFile(path), "whole");
}

// Fails if a commit whose file did not reach the disk whole puts it in the place of the archive
// anyway, or leaves it behind: a close that fails (a delayed write lost on a network folder) and
// a rename that fails (a folder took the archive's name meanwhile) each answer false with the
// system's reason, leave the archive's path as it was and remove the download's own file.
TEST(ReplacingFile, AFailedCommitKeepsTheArchiveAndLeavesNothing) {
  struct Case {
    const char* name;
    int error;
    std::function<void(const std::string& folder)> breakCommit;
  };
  const std::vector<Case> cases = {
      {"close fails", EIO,
       [](const std::string& folder) { fileseam::failNextCloseUnder(folder + "/download.vz.", EIO); }},
      {"a folder took the name", EISDIR,
       [](const std::string& folder) {
         fs::remove(folder + "/download.vz");
         fs::create_directories(folder + "/download.vz/inside");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("replacing-file");
    const std::string path = folder.path() + "/download.vz";
    writeFile(path, "earlier");
    int error = 0;
    std::unique_ptr<ReplacingFile> file = ReplacingFile::create(path, error);
    ASSERT_TRUE(file) << std::strerror(error);
    ASSERT_TRUE(tl::platform::writeAll(file->fd(), "damaged", 7));
    c.breakCommit(folder.path());

    EXPECT_FALSE(file->commit(error));
    EXPECT_EQ(error, c.error) << std::strerror(error);
    file.reset();
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"download.vz"});
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(tltest::readFile(path), "earlier");
    }
  }
}

}  // namespace
