// The stale-version clean-up against a candidate swapped for a link between the look at it and
// its lock, against programs that start while it removes, and on what a broker left in a staging
// folder. Real folders in this process; the test program's flock(), unlinkat() and renameat()
// (linked in place of the C library's with --wrap) let a step run between a lock's open and its
// flock, where a clean-up that works by path has looked at a real folder and then acts through
// the link, and before each removal or rename.
#include "StaleVersionCleanup.h"
#include "../common/FlockSeam.h"
#include "../common/ChangeSeam.h"
#include "SetAsideMarks.h"
#include "VersionFolderLock.h"

#include "TempFolder.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

using tltest::gBeforeEachChange;
using tltest::gBeforeNextFlock;
using tl::VersionFolderLock;

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// Every item below `folder` (links not followed) with a file's content, to compare before and after.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> items;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).string();
    items[relative] = entry.is_regular_file() ? tltest::readFile(entry.path().string()) : "<folder>";
  }
  return items;
}

// <root>/Tellurion with the running version 2.1.0 and the older version 2.0.0.
fs::path productWithAStaleVersion(const tltest::TempFolder& root) {
  const fs::path product = fs::path(root.path()) / "Tellurion";
  writeFile(product / "2.1.0" / "npTellurion.so", "running");
  writeFile(product / "2.0.0" / "npTellurion.so", "stale");
  writeFile(product / "2.0.0" / "res" / "file", "stale");
  return product;
}

const tlupdate::RemovalLog kQuiet = [](TLLogLevel, const std::string&) {};

// The inode of what `path` names (not followed), 0 when nothing does.
ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Fails if the clean-up locks or removes a candidate by its path after looking at it: swapped for
// a link to a folder outside between the look and the lock, it made "<outside>/.inuse" and
// deleted the outside folder's plug-in file (an older version) or took the link for a free
// installation folder. A candidate swapped so is left alone, and so is the folder it was: it is
// no longer in the product folder.
TEST(StaleVersionCleanup, ACandidateSwappedForALinkBeforeItsLockIsLeftAlone) {
  for (const char* candidate : {"2.0.0", "2.0.0.partial"}) {
    SCOPED_TRACE(candidate);
    const tltest::TempFolder root("stale-swap");
    const fs::path product = fs::path(root.path()) / "Tellurion";
    const fs::path outside = fs::path(root.path()) / "outside";
    writeFile(product / "2.1.0" / "npTellurion.so", "running");
    writeFile(product / candidate / "npTellurion.so", "stale");
    writeFile(product / candidate / "lib" / "libQENSdk.so", "stale sdk");
    writeFile(outside / "npTellurion.so", "not ours");
    writeFile(outside / "keep" / "file", "not ours either");
    const std::map<std::string, std::string> outsideBefore = snapshot(outside);
    const fs::path movedAway = fs::path(root.path()) / "moved-away";
    gBeforeNextFlock = [&] {
      fs::rename(product / candidate, movedAway);
      fs::create_directory_symlink(outside, product / candidate);
    };

    (void)tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so", [](TLLogLevel, const std::string&) {});

    EXPECT_FALSE(gBeforeNextFlock) << "the clean-up took no lock";
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_TRUE(fs::is_symlink(product / candidate));
    EXPECT_EQ(tltest::readFile((movedAway / "npTellurion.so").string()), "stale");
    EXPECT_EQ(tltest::readFile((movedAway / "lib" / "libQENSdk.so").string()), "stale sdk");
    EXPECT_EQ(tltest::readFile((product / "2.1.0" / "npTellurion.so").string()), "running");
  }
}

// Fails if a candidate that another clean-up removed between this one's open and its lock counts
// as a failed removal: the lock's file cannot be made in a folder that is gone (ENOENT), and
// unless the name is checked whatever the lock answered, the clean-up reported "Couldn't delete
// ... No such file or directory" (1022) for a folder that nothing keeps any more.
TEST(StaleVersionCleanup, ACandidateRemovedByAnotherCleanupBeforeItsLockIsNoFailure) {
  for (const char* candidate : {"2.0.0", "2.0.0.partial"}) {
    SCOPED_TRACE(candidate);
    const tltest::TempFolder root("stale-removed");
    const fs::path product = fs::path(root.path()) / "Tellurion";
    writeFile(product / "2.1.0" / "npTellurion.so", "running");
    writeFile(product / candidate / "npTellurion.so", "stale");
    writeFile(product / candidate / "res" / "file", "stale");
    bool otherDone = false;
    gBeforeNextFlock = [&] {
      otherDone = tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so", kQuiet);
    };
    std::vector<std::string> failures;

    const bool done = tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so",
                                                    [&](TLLogLevel level, const std::string& text) {
                                                      if (level == TL_ERROR) failures.push_back(text);
                                                    });

    EXPECT_FALSE(gBeforeNextFlock) << "the clean-up took no lock";
    EXPECT_TRUE(otherDone);
    EXPECT_TRUE(done);
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(product), fs::directory_iterator()),
              std::vector<fs::path>{product / "2.1.0"});
  }
}

// Fails if a program or a broker that starts while the clean-up removes a folder is admitted
// into it: the clean-up emptied the locked folder, its in-use file among the rest, so a plug-in
// starting then made a new in-use file, locked it and ran from a version that the clean-up then
// removed under it (and a broker took over a ".partial" folder that the clean-up then removed).
// Before each removal or rename of the clean-up, the program tries its lock as it does at its start (a
// plug-in shared, on the version's name; a broker exclusive, making its staging folder when
// missing). Admitted, it keeps its lock: its folder must then be whole and keep its name.
TEST(StaleVersionCleanup, NoProgramIsAdmittedIntoAFolderBeingRemoved) {
  struct Case {
    const char* candidate;
    VersionFolderLock::Mode mode;
    bool makesItsFolder;
  };
  for (const Case& c : {Case{"2.0.0", VersionFolderLock::Mode::Shared, false},
                        Case{"2.0.0.partial", VersionFolderLock::Mode::Exclusive, true}}) {
    SCOPED_TRACE(c.candidate);
    const tltest::TempFolder root("stale-admission");
    const fs::path product = fs::path(root.path()) / "Tellurion";
    const fs::path folder = product / c.candidate;
    writeFile(product / "2.1.0" / "npTellurion.so", "running");
    writeFile(folder / "npTellurion.so", "stale");
    for (int i = 0; i < 20; ++i) writeFile(folder / "res" / std::to_string(i), "stale");
    const std::map<std::string, std::string> whole = snapshot(folder);
    VersionFolderLock program;
    ino_t admittedInto = 0;
    std::map<std::string, std::string> admittedWith;
    int attempts = 0;
    gBeforeEachChange = [&](const char*) {
      if (program.held()) return;
      ++attempts;
      if (c.makesItsFolder) fs::create_directories(folder);
      int error = 0;
      if (program.tryAcquire(folder.string(), c.mode, error) == VersionFolderLock::Result::Acquired) {
        admittedInto = inodeOf(folder);
        admittedWith = snapshot(folder);
        admittedWith.erase(VersionFolderLock::kLockFileName);
      }
    };

    (void)tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so", kQuiet);
    gBeforeEachChange = nullptr;

    EXPECT_GT(attempts, 0);
    if (program.held()) {
      if (!c.makesItsFolder) {
        EXPECT_EQ(admittedWith, whole) << "admitted into a version being removed";
      }
      ASSERT_EQ(inodeOf(folder), admittedInto) << "its folder was removed under it";
      std::map<std::string, std::string> now = snapshot(folder);
      now.erase(VersionFolderLock::kLockFileName);
      EXPECT_EQ(now, admittedWith);
    }
    EXPECT_EQ(tltest::readFile((product / "2.1.0" / "npTellurion.so").string()), "running");
  }
}

// Fails if a candidate that is no version of ours counts as a failed removal (the clean-up's
// outcome 1022 for nothing it should remove) or is removed: a link named like an older version
// (or like a staging folder) was reported as an error, and so was an older version without its
// plug-in file, which is never removed.
TEST(StaleVersionCleanup, ACandidateLeftAloneIsNoFailure) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& item, const fs::path& outside)> make;
  };
  const std::vector<Case> cases = {
      {"a link named like an older version",
       [](const fs::path& item, const fs::path& outside) { fs::create_directory_symlink(outside, item); }},
      {"a link named like a staging folder",
       [](const fs::path& item, const fs::path& outside) {
         fs::create_directory_symlink(outside, item.string() + ".partial");
       }},
      {"a file named like an older version", [](const fs::path& item, const fs::path&) { writeFile(item, "x"); }},
      {"an older version without its plug-in file",
       [](const fs::path& item, const fs::path&) { writeFile(item / "lib" / "libQENSdk.so", "left over"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder root("stale-alone");
    const fs::path product = fs::path(root.path()) / "Tellurion";
    const fs::path outside = fs::path(root.path()) / "outside";
    writeFile(product / "2.1.0" / "npTellurion.so", "running");
    writeFile(outside / "npTellurion.so", "not ours");
    c.make(product / "2.0.0", outside);
    const std::map<std::string, std::string> before = snapshot(root.path());

    EXPECT_TRUE(tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so", kQuiet));

    std::map<std::string, std::string> after = snapshot(root.path());
    after.erase("Tellurion/2.0.0/.inuse");
    EXPECT_EQ(after, before);
  }
}

// Fails if a removal that removed nothing (another remover, such as a second clean-up finishing
// the same folder, emptied and removed it first) is reported as done: the count of 0 must give
// "Couldn't remove other directory: <folder>" and a failed outcome, not a success.
TEST(StaleVersionCleanup, ARemovalThatRemovedNothingIsReported) {
  const tltest::TempFolder root("stale-nothing");
  const fs::path product = productWithAStaleVersion(root);
  bool pluginGone = false;
  gBeforeEachChange = [&](const char* name) {
    if (!pluginGone) {
      pluginGone = std::string(name) == "npTellurion.so";
      return;
    }
    // The other remover: the whole folder, under whatever name it has now.
    for (const fs::directory_entry& entry : fs::directory_iterator(product)) {
      if (entry.path().filename() != "2.1.0") fs::remove_all(entry.path());
    }
  };
  std::vector<std::string> lines;

  const bool done = tlupdate::removeStaleVersions(
      product / "2.1.0", "npTellurion.so", [&](TLLogLevel, const std::string& text) { lines.push_back(text); });
  gBeforeEachChange = nullptr;

  EXPECT_FALSE(done);
  EXPECT_EQ(lines.back(), "Couldn't remove other directory: " + (product / "2.0.0").string());
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(product), fs::directory_iterator()),
            std::vector<fs::path>{product / "2.1.0"});
}

// Fails if a folder that a broker set aside in its staging folder is settled otherwise than by
// what holds its name: a sharing plug-in's folder left under its mark was removed with the
// staging folder (its mark never settled); a file under a mark was taken for a folder and put at
// the version's name; a folder was "put back" over a file that holds the name (the staging folder
// then stayed for good), or removed while a program held it, as if settled.
TEST(StaleVersionCleanup, ASetAsideFolderIsSettledByWhatHoldsItsName) {
  enum class There { Nothing, Folder, File };
  struct Case {
    const char* name;
    const char* mark;
    bool markedIsFolder;
    There atTheName;
    bool held;  // a program holds the marked folder's lock
    bool putBack;
  };
  const std::vector<Case> cases = {
      {"the version's name free", tlupdate::kVersionSetAside, true, There::Nothing, false, true},
      {"the sharing plug-in's name free", tlupdate::kSharingSetAside, true, There::Nothing, false, true},
      {"the new folder at the name", tlupdate::kVersionSetAside, true, There::Folder, false, false},
      {"a file at the name", tlupdate::kVersionSetAside, true, There::File, false, false},
      {"a file under the mark", tlupdate::kVersionSetAside, false, There::Nothing, false, false},
      {"the new folder at the name, the old one in use", tlupdate::kVersionSetAside, true, There::Folder, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder root("stale-marks");
    const fs::path product = fs::path(root.path()) / "Tellurion";
    const bool sharing = std::string(c.mark) == tlupdate::kSharingSetAside;
    const fs::path place = sharing ? fs::path(root.path()) / tlupdate::kSharingFolderName / "2.2.0" : product / "2.2.0";
    const fs::path marked = product / "2.2.0.partial" / c.mark;
    writeFile(product / "2.1.0" / "npTellurion.so", "running");
    writeFile(product / "2.2.0.partial" / "2.2.0" / "npTellurion.so", "half built");
    if (c.markedIsFolder) {
      writeFile(marked / "npTellurion.so", "the only copy");
      writeFile(marked / "res" / "file", "the only copy");
    } else {
      writeFile(marked, "no version");
    }
    if (c.atTheName == There::Folder) writeFile(place / "npTellurion.so", "new");
    if (c.atTheName == There::File) writeFile(place, "a file");
    const std::map<std::string, std::string> atTheName =
        c.atTheName == There::Folder ? snapshot(place) : std::map<std::string, std::string>{};
    const std::map<std::string, std::string> old = c.markedIsFolder ? snapshot(marked) : atTheName;
    VersionFolderLock program;
    int error = 0;
    if (c.held) {
      ASSERT_EQ(program.tryAcquire(marked.string(), VersionFolderLock::Mode::Shared, error),
                VersionFolderLock::Result::Acquired);
    }

    EXPECT_TRUE(tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so", kQuiet));

    EXPECT_EQ(fs::exists(product / "2.2.0.partial"), c.held);
    if (c.held) {
      std::map<std::string, std::string> kept = snapshot(marked);
      kept.erase(VersionFolderLock::kLockFileName);
      EXPECT_EQ(kept, old);
    }
    if (c.putBack) {
      std::map<std::string, std::string> back = snapshot(place);
      back.erase(VersionFolderLock::kLockFileName);
      EXPECT_EQ(back, old);
    } else if (c.atTheName == There::File) {
      EXPECT_EQ(tltest::readFile(place.string()), "a file");
    } else if (c.atTheName == There::Folder) {
      EXPECT_EQ(snapshot(place), atTheName);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
    }
  }
}

// Fails if the end of a removal removes whatever has the folder's retired name by then, with
// everything in it: a folder of someone else's put at that name while the clean-up emptied the
// version (through the folder it holds) was removed whole. The retired name goes only as an
// empty folder; this one stays as it was and the removal is reported as failed.
TEST(StaleVersionCleanup, AFolderThatTookTheRetiredNameIsLeftWhole) {
  const tltest::TempFolder root("stale-retired-name");
  const fs::path product = productWithAStaleVersion(root);
  fs::path retired;
  gBeforeEachChange = [&](const char* name) {
    // The plug-in file goes once the folder is retired.
    if (!retired.empty() || std::string(name) != "npTellurion.so") return;
    for (const fs::directory_entry& entry : fs::directory_iterator(product)) {
      if (entry.path().filename().string().rfind(".retired-", 0) == 0) retired = entry.path();
    }
    if (retired.empty()) return;
    fs::rename(retired, fs::path(root.path()) / "moved-away");
    writeFile(retired / "someone-elses", "not ours");
  };

  const bool done = tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so", kQuiet);
  gBeforeEachChange = nullptr;

  ASSERT_FALSE(retired.empty()) << "the version was never retired";
  EXPECT_FALSE(done);
  EXPECT_EQ(snapshot(retired), (std::map<std::string, std::string>{{"someone-elses", "not ours"}}));
  EXPECT_FALSE(fs::exists(product / "2.0.0"));
}

}  // namespace
