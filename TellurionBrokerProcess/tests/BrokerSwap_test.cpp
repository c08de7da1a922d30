// An update installed over a version folder that is already there: the folder is at every moment
// absent, its old whole content or the new whole content, and one that another process holds in
// use is left as it is. The real broker program on real folders; where the test must act at a
// point inside the run, the tests' build of the program, which stops itself there.
#include "FileSystems.h"
#include "InstallSteps.h"
#include "OpenFolder.h"
#include "StoppingBrokerRun.h"
#include "UpdateSignature.h"
#include "VersionFolderLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

class BrokerSwapTest : public BrokerOnFileSystemTest {
 protected:
  std::vector<std::string> updateArguments(bool compatible = false, bool sign = true) {
    useCompany();
    if (sign) tltest::signArchive(key, archive, "2.2.0");
    return {"--source=" + running, "--destination=" + next, "--zip=" + archive,
            std::string("--compatible=") + (compatible ? "true" : "false")};
  }

  // A whole earlier installation of 2.2.0 and of its content-sharing plug-in, each with files
  // that the new archive does not carry.
  void installOld() {
    writeFile(next + "npTellurion.so", "old 2.2.0 plug-in");
    writeFile(next + "stale.txt", "only in the old 2.2.0");
    writeFile(sharing() + "/npDXQplugin.so", "old sharing plug-in");
    for (int i = 0; i < 20; ++i) {
      writeFile(next + "res/old" + std::to_string(i) + "/file", "old");
      writeFile(sharing() + "/res/old" + std::to_string(i) + "/file", "old");
    }
  }
  static std::vector<std::string> tree(const std::string& plugin, const std::vector<std::string>& more,
                                       const char* age) {
    std::vector<std::string> paths = more;
    paths.push_back(plugin);
    paths.push_back("res/");
    for (int i = 0; i < 20; ++i) {
      paths.push_back("res/" + std::string(age) + std::to_string(i) + "/");
      paths.push_back("res/" + std::string(age) + std::to_string(i) + "/file");
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  static std::vector<std::string> oldTree() { return tree("npTellurion.so", {"stale.txt"}, "old"); }
  static std::vector<std::string> newTree() { return tree("npTellurion.so", {"lib/", "lib/libQENSdk.so"}, "new"); }
  static std::vector<std::string> oldSharingTree() { return tree("npDXQplugin.so", {}, "old"); }
  static std::vector<std::string> newSharingTree() { return tree("npDXQplugin.so", {}, "new"); }

  void writeNewArchive() {
    std::vector<ZipEntry> entries = {{"npTellurion.so", "new 2.2.0 plug-in"},
                                     {"lib/libQENSdk.so", "new sdk"},
                                     {"DXQplugin/npDXQplugin.so", "new sharing plug-in"}};
    for (int i = 0; i < 20; ++i) {
      entries.push_back({"res/new" + std::to_string(i) + "/file", "new"});
      entries.push_back({"DXQplugin/res/new" + std::to_string(i) + "/file", "new"});
    }
    writeZip(archive, entries);
  }

  // The broker's log files, joined.
  std::string logs() const {
    std::string text;
    for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) text += tltest::readFile(entry.path().string());
    }
    return text;
  }

  std::string sharing() const { return company + "/DXQplugin/2.2.0"; }
  std::string staging() const { return company + "/Tellurion/2.2.0.partial"; }
  void removeAll() {
    for (const std::string& folder : {next, sharing(), staging(), company + "/Tellurion/2.3.0"}) fs::remove_all(folder);
  }
  // A folder's paths, without the in-use lock file that any plug-in or broker may add; none when
  // the folder is absent.
  static std::vector<std::string> treeOf(const std::string& folder) {
    if (!fs::exists(folder)) return {};
    std::vector<std::string> paths = listTree(folder);
    paths.erase(std::remove(paths.begin(), paths.end(), tl::VersionFolderLock::kLockFileName), paths.end());
    return paths;
  }
  std::vector<std::string> versionTree() const { return treeOf(next); }
  std::vector<std::string> sharingTree() const { return treeOf(sharing()); }
};

// Fails if an update over an existing version folder moves its files into that folder: the stale
// file of the earlier installation stayed beside the new ones (and the broker said success).
TEST_P(BrokerSwapTest, AnUpdateOverAnExistingVersionFolderLeavesNothingOfTheOld) {
  for (const bool compatible : {false, true}) {
    SCOPED_TRACE(compatible ? "compatible" : "full");
    installOld();
    writeNewArchive();

    const RunResult r = update(compatible);

    ASSERT_EQ(r.exitStatus, 0) << r.output;
    std::vector<std::string> expected = newTree();
    if (compatible) expected.insert(expected.end(), {"lib/libQENSdk.so", "res/update-key.pem"});
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(versionTree(), expected);
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new 2.2.0 plug-in");
    EXPECT_EQ(sharingTree(), newSharingTree());
    EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
    fs::remove_all(next);
  }
}

// Fails if a broker killed while it puts the new version in place leaves the version folder or
// the content-sharing plug-in's folder with a mix of old and new (moved in entry by entry, a kill
// left some of the new folders, none of the new plug-in and the stale file; the sharing plug-in's
// folder was deleted first and then renamed: a kill left it half deleted or missing), if a
// folder left set aside by a killed broker (a file system without rename flags) is not put back
// by the next broker before anything else, or if the next attempt does not end with the new
// version whole; or if a kill loses a folder of the version: the archive and its signature were
// deleted once the version folder was in place, while the new content-sharing plug-in still
// waited in the staging folder, so a kill there left the new version without it (or with the
// old one) and nothing to install it from. On either file system, with and without earlier
// folders, the broker is stopped at each point between two of its changes, both folders checked
// there, the broker killed, the folders and the archive checked again (the archive and its
// signature stay until the whole version is in place, and the archive never stays without its
// signature, which no run would install), then (directly, or after a clean-up where
// the content-sharing plug-in waits in the staging folder) the next broker with the same archive and signature stopped once it has opened its staging folder,
// the folders checked again, and that broker let go.
TEST_P(BrokerSwapTest, ABrokerKilledAtAnyStepLeavesBothFoldersWholeAndTheRerunCompletesThem) {
  enum State { Old, Absent, New };
  struct Step {
    const char* checkpoint;
    bool needsOld;     // passed only when an earlier folder is there
    bool withoutSwap;  // passed only on a file system that cannot swap
    State version;
    State sharing;
  };
  const std::vector<Step> steps = {
      {"rename:2.2.0.partial.making", false, false, Old, Old},  // the staging folder locked, not yet named
      {"staged", false, false, Old, Old},
      {"unpack-folder-made", false, false, Old, Old},
      {"tree-whole", false, false, Old, Old},
      {"folder-locked", true, false, Old, Old},
      {"old-set-aside", true, true, Absent, Old},
      {"exchanged", true, false, New, Old},
      {"old-removed", true, false, New, Old},
      {"version-placed", false, false, New, Old},
      {"sharing-locked", true, false, New, Old},
      {"sharing-set-aside", true, true, New, Absent},
      {"sharing-placed", true, false, New, New},
      {"sharing-old-removed", true, false, New, New},
      {"archive-removed", false, false, New, New},
      {"staging-ends", false, false, New, New},
  };
  const std::string signature = archive + ".sig";
  for (const bool oldThere : {true, false}) {
    const auto versionAt = [&](State state) {
      return state == New ? newTree() : state == Old && oldThere ? oldTree() : std::vector<std::string>{};
    };
    const auto sharingAt = [&](State state) {
      return state == New ? newSharingTree() : state == Old && oldThere ? oldSharingTree() : std::vector<std::string>{};
    };
    for (const Step& step : steps) {
      for (const bool cleanupFirst : {false, true}) {
        // The clean-up first where the content-sharing plug-in waits in the staging folder that
        // it removes: the new version folder placed, the plug-in's not yet.
        if (cleanupFirst && !(step.version == New && step.sharing != New)) continue;
        SCOPED_TRACE(std::string(step.checkpoint) + (oldThere ? ", over old folders" : ", no folders before") +
                     (cleanupFirst ? ", a clean-up before the next run" : ""));
        fs::remove_all(next);
        fs::remove_all(sharing());
        if (oldThere) installOld();
        writeNewArchive();
        StoppingBroker broker(updateArguments(), step.checkpoint);
        // Without a folder there, nothing is locked, swapped or set aside: the new tree moves in
        // one step.
        const bool reached = (oldThere || !step.needsOld) && (flagless() || !step.withoutSwap);
        ASSERT_EQ(broker.stopped(), reached);
        if (!reached) {
          const RunResult r = broker.finish();
          EXPECT_EQ(r.exitStatus, 0) << r.output;
          EXPECT_EQ(versionTree(), newTree());
          EXPECT_EQ(sharingTree(), newSharingTree());
          continue;
        }

        EXPECT_EQ(versionTree(), versionAt(step.version));
        EXPECT_EQ(sharingTree(), sharingAt(step.sharing));
        broker.kill();
        EXPECT_EQ(versionTree(), versionAt(step.version));
        EXPECT_EQ(sharingTree(), sharingAt(step.sharing));
        const bool whole = step.version == New && step.sharing == New;
        EXPECT_TRUE(whole || (fs::exists(archive) && fs::exists(signature)))
            << "the archive or its signature went before the whole version was in place";
        EXPECT_TRUE(!fs::exists(archive) || fs::exists(signature)) << "the archive stays without its signature";

        if (cleanupFirst) {
          const RunResult cleaned = cleanup(running + "npTellurion.so");
          EXPECT_EQ(cleaned.exitStatus, 0) << cleaned.output;
          EXPECT_EQ(versionTree(), versionAt(step.version == Absent ? Old : step.version));
          EXPECT_EQ(sharingTree(), sharingAt(step.sharing == Absent ? Old : step.sharing));
        }
        // A broker killed once the whole version is in place may have deleted the archive: the
        // plug-in downloads none then, as no update is needed; here it is written again.
        const bool again = !fs::exists(archive);
        if (again) writeNewArchive();
        StoppingBroker rerun(updateArguments(/*compatible=*/false, /*sign=*/again), "staged");
        ASSERT_TRUE(rerun.stopped());
        EXPECT_EQ(versionTree(), versionAt(step.version == Absent ? Old : step.version));
        EXPECT_EQ(sharingTree(), sharingAt(step.sharing == Absent ? Old : step.sharing));
        const RunResult r = rerun.finish();
        ASSERT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(versionTree(), newTree());
        EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new 2.2.0 plug-in");
        EXPECT_EQ(sharingTree(), newSharingTree());
        EXPECT_EQ(tltest::readFile(sharing() + "/npDXQplugin.so"), "new sharing plug-in");
        EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
        EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial.making"));
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_FALSE(fs::exists(signature));
      }
    }
  }
}

// Fails if a version folder that another process holds in use (its in-use lock, as a loaded
// plug-in holds it) is written, emptied or replaced: the broker moved the new files into it and
// said success; or if one that another remover holds (its mark, as a clean-up or a broker holds
// it while it removes or replaces the folder) is taken for a failed lock (1017, "cannot lock")
// instead of a folder in use. It must stay as it is, with the archive and a clear ERROR line
// (1016), and the update succeed once the folder is free.
TEST_P(BrokerSwapTest, AVersionFolderInUseIsLeftAsItIs) {
  struct Case {
    const char* name;
    bool remover;  // another remover's mark, else a program's shared in-use lock
  };
  for (const Case& c : {Case{"a program holds it", false}, Case{"another remover holds it", true}}) {
    SCOPED_TRACE(c.name);
    removeAll();
    for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
    }
    installOld();
    fs::remove_all(sharing());
    writeNewArchive();
    tl::platform::OpenFolder folder;
    tl::VersionFolderLock inUse;
    int error = 0;
    ASSERT_TRUE(folder.open(broker::versionFolderOf(next).string(), error)) << std::strerror(error);
    ASSERT_EQ(c.remover ? inUse.tryMark(folder, error)
                        : inUse.tryAcquire(next, tl::VersionFolderLock::Mode::Shared, error),
              tl::VersionFolderLock::Result::Acquired);
    const std::vector<std::string> before = listTree(next);
    const fs::file_time_type pluginTime = fs::last_write_time(next + "npTellurion.so");

    const RunResult held = update();

    EXPECT_EQ(held.exitStatus, 1016 & 0xFF) << held.output;
    EXPECT_EQ(listTree(next), before);
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "old 2.2.0 plug-in");
    EXPECT_EQ(fs::last_write_time(next + "npTellurion.so"), pluginTime);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
    EXPECT_FALSE(fs::exists(sharing()));
    EXPECT_NE(logs().find("Could not replace directory " + next + ": " +
                          fs::path(next).parent_path().string() + " is in use by another process"),
              std::string::npos);

    inUse.release();
    const RunResult freed = update();

    ASSERT_EQ(freed.exitStatus, 0) << freed.output;
    EXPECT_EQ(versionTree(), newTree());
    EXPECT_EQ(tltest::readFile(sharing() + "/npDXQplugin.so"), "new sharing plug-in");
  }
}

// Fails if the content-sharing plug-in's folder is replaced while a process holds it in use (its
// in-use lock, as a loaded sharing plug-in holds it): it must stay whole as it was (1019), and the
// next update, once it is free, replace it whole.
TEST_P(BrokerSwapTest, ASharingPluginFolderInUseIsLeftAsItIs) {
  installOld();
  writeNewArchive();
  tl::VersionFolderLock inUse;
  int error = 0;
  ASSERT_EQ(inUse.tryAcquire(sharing(), tl::VersionFolderLock::Mode::Shared, error),
            tl::VersionFolderLock::Result::Acquired);

  const RunResult held = update();

  EXPECT_EQ(held.exitStatus, 1019 & 0xFF) << held.output;
  EXPECT_EQ(sharingTree(), oldSharingTree());
  EXPECT_EQ(tltest::readFile(sharing() + "/npDXQplugin.so"), "old sharing plug-in");
  EXPECT_EQ(versionTree(), newTree());
  EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));

  inUse.release();
  writeNewArchive();
  const RunResult freed = update();

  ASSERT_EQ(freed.exitStatus, 0) << freed.output;
  EXPECT_EQ(sharingTree(), newSharingTree());
}

// Fails if the extraction no longer reports a folder it cannot enter as the broker's outcome: the
// text "Error changing into <folder>, aborting" on standard output, naming the version folder as
// the command line gave it (not the staging folder it unpacks into first), and the exit code -1
// (255 on Linux), after two ERROR lines in the log (the reason, then the run's "Error: -1 , ...").
// The folder it is about to unpack into is replaced, while it is stopped, by a link to another
// folder, which it must not follow.
TEST_P(BrokerSwapTest, AnExtractionFolderThatCannotBeEnteredEndsTheBrokerWithMinusOne) {
  writeNewArchive();
  const std::string unpack = company + "/Tellurion/2.2.0.partial/unpacked";
  const std::string elsewhere = root + "/elsewhere";
  fs::create_directories(elsewhere);
  StoppingBroker broker(updateArguments(), "unpack-folder-made");
  ASSERT_TRUE(broker.stopped());
  fs::remove(unpack);
  fs::create_directory_symlink(elsewhere, unpack);

  const RunResult r = broker.finish();

  EXPECT_EQ(r.exitStatus, 255) << r.output;
  EXPECT_NE(r.output.find("Error changing into " + next + ", aborting\n"), std::string::npos) << r.output;
  // The log says it in two ERROR lines, the extraction's reason and the run's outcome.
  std::vector<std::string> errors;
  for (const std::string& line : brokerLogLines(company)) {
    if (line.find("[ERROR]") != std::string::npos) errors.push_back(line.substr(line.rfind('\t') + 1));
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"Unzip stopped: Error changing into " + next + ", aborting",
                                              "Error: -1 , extracing vz file=" + archive + " , to " + next}));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(next));
  EXPECT_TRUE(fs::exists(archive));
}

// Fails if a folder that a killed broker left set aside is lost with its staging folder: the
// clean-up removed the free "2.2.0.partial" with the old version folder or the old
// content-sharing plug-in's folder in it (after the kill alone, after a broker for another
// version, after one whose archive was refused, and while a program held the set-aside folder),
// and the version stayed absent. The broker is killed just after each set-aside; then each
// sequence runs, and a broker for another version after it: the old folders are whole in their
// places and no staging folder stays.
TEST_P(BrokerSwapTest, AFolderSetAsideByAKilledBrokerComesBackWholeBeforeItsStagingFolderGoes) {
  if (!flagless()) GTEST_SKIP() << "only a file system without rename flags sets a folder aside";
  const std::string other = company + "/Tellurion/2.3.0/";
  const std::function<RunResult()> cleanUp = [&] { return cleanup(running + "npTellurion.so"); };
  const std::function<RunResult()> otherVersion = [&] {
    writeZip(archive, {{"npTellurion.so", "2.3.0 plug-in"}});
    useCompany();
    tltest::signArchive(key, archive, "2.3.0");
    return run({BROKER_PATH, "--source=" + running, "--destination=" + other, "--zip=" + archive,
                "--compatible=false"});
  };
  const std::function<RunResult()> refused = [&] {
    writeNewArchive();
    fs::remove(archive + tlupdate::kSignatureSuffix);
    return update(/*compatible=*/false, /*sign=*/false);
  };
  struct Step {
    const std::function<RunResult()>* run;
    int status;
  };
  struct Case {
    const char* name;
    bool holdSetAside;  // a program holds the set-aside folder's in-use lock meanwhile
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"the clean-up", false, {{&cleanUp, 0}, {&otherVersion, 0}}},
      {"the clean-up, the set-aside folder held", true, {{&cleanUp, 0}, {&otherVersion, 0}}},
      {"a broker for another version, the clean-up", false, {{&otherVersion, 0}, {&cleanUp, 0}}},
      {"a refused archive, the clean-up", false, {{&refused, kStatusArchive}, {&cleanUp, 0}, {&otherVersion, 0}}},
  };
  for (const char* setAside : {"old-set-aside", "sharing-set-aside"}) {
    const bool version = std::string(setAside) == "old-set-aside";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(setAside) + ", then " + c.name);
      removeAll();
      installOld();
      writeNewArchive();
      StoppingBroker broker(updateArguments(), setAside);
      ASSERT_TRUE(broker.stopped());
      broker.kill();
      const std::string marked = staging() + (version ? "/replaced-version" : "/replaced-DXQplugin");
      ASSERT_EQ(treeOf(marked), version ? oldTree() : oldSharingTree());
      tl::VersionFolderLock inUse;
      int error = 0;
      if (c.holdSetAside) {
        ASSERT_EQ(inUse.tryAcquire(marked, tl::VersionFolderLock::Mode::Shared, error),
                  tl::VersionFolderLock::Result::Acquired);
      }

      for (const Step& step : c.steps) {
        const RunResult r = (*step.run)();
        EXPECT_EQ(r.exitStatus, step.status) << r.output;
      }

      EXPECT_EQ(versionTree(), version ? oldTree() : newTree());
      EXPECT_EQ(sharingTree(), oldSharingTree());
      EXPECT_EQ(tltest::readFile(version ? next + "npTellurion.so" : sharing() + "/npDXQplugin.so"),
                version ? "old 2.2.0 plug-in" : "old sharing plug-in");
      EXPECT_FALSE(fs::exists(staging()));
      EXPECT_EQ(tltest::readFile(other + "npTellurion.so"), "2.3.0 plug-in");
    }
  }
}

// Fails if a set-aside folder that a program holds in use (its in-use lock) is removed: seeing
// only "2.2.0.partial/.inuse" free, the clean-up removed the staging folder with the folder in
// it, and the next broker for that version emptied it. A broker killed once the new folder has
// the name leaves the old one under its mark; while a program holds it, the clean-up and the
// next broker for the version (1016) leave it whole; once it is free, the clean-up removes it.
TEST_P(BrokerSwapTest, ASetAsideFolderInUseStaysUntilItIsFree) {
  if (!flagless()) GTEST_SKIP() << "only a file system without rename flags sets a folder aside";
  struct Case {
    const char* placed;
    const char* mark;
  };
  for (const Case& c : {Case{"exchanged", "/replaced-version"}, Case{"sharing-placed", "/replaced-DXQplugin"}}) {
    SCOPED_TRACE(c.placed);
    const bool version = std::string(c.placed) == "exchanged";
    removeAll();
    installOld();
    writeNewArchive();
    StoppingBroker broker(updateArguments(), c.placed);
    ASSERT_TRUE(broker.stopped());
    broker.kill();
    const std::string marked = staging() + c.mark;
    const std::vector<std::string> markedTree = version ? oldTree() : oldSharingTree();
    ASSERT_EQ(treeOf(marked), markedTree);
    tl::VersionFolderLock inUse;
    int error = 0;
    ASSERT_EQ(inUse.tryAcquire(marked, tl::VersionFolderLock::Mode::Shared, error),
              tl::VersionFolderLock::Result::Acquired);

    const RunResult held = cleanup(running + "npTellurion.so");
    EXPECT_EQ(held.exitStatus, 0) << held.output;
    EXPECT_EQ(treeOf(marked), markedTree);
    writeNewArchive();
    const RunResult again = update();
    EXPECT_EQ(again.exitStatus, 1016 & 0xFF) << again.output;
    EXPECT_EQ(treeOf(marked), markedTree);
    EXPECT_EQ(versionTree(), newTree());

    inUse.release();
    const RunResult freed = cleanup(running + "npTellurion.so");
    EXPECT_EQ(freed.exitStatus, 0) << freed.output;
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(versionTree(), newTree());
    EXPECT_EQ(sharingTree(), version ? oldSharingTree() : newSharingTree());
  }
}

// Fails if a placing whose renames fail loses the old folder or leaves its name empty: a failed
// move-in was not undone at once; or, its undo failing too, the staging folder's end emptied the
// staging folder with the set-aside folder in it, though the line says that it "stays set aside
// for the next attempt". The tests' broker fails the plain renames after a set-aside (EIO): the
// move-in alone, the move-in and its undo, or every one; the folders are looked at where the
// staging folder is about to end, after the broker's end and after a clean-up.
TEST_P(BrokerSwapTest, APlacingWhoseRenamesFailKeepsTheOldFolder) {
  if (!flagless()) GTEST_SKIP() << "only a file system without rename flags sets a folder aside";
  enum Where { InPlace, UnderItsMark };
  struct Case {
    const char* setAside;
    int failing;  // plain renames that fail after it
    int status;
    Where atTheEnd;     // when the staging folder is about to end
    Where afterTheEnd;  // after the broker's end
  };
  const std::vector<Case> cases = {
      {"old-set-aside", 1, 1017 & 0xFF, InPlace, InPlace},
      {"old-set-aside", 2, 1017 & 0xFF, UnderItsMark, InPlace},
      {"old-set-aside", 1000, 1017 & 0xFF, UnderItsMark, UnderItsMark},
      {"sharing-set-aside", 1, 1019 & 0xFF, InPlace, InPlace},
      {"sharing-set-aside", 2, 1019 & 0xFF, UnderItsMark, InPlace},
      {"sharing-set-aside", 1000, 1019 & 0xFF, UnderItsMark, UnderItsMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setAside) + ", " + std::to_string(c.failing) + " failing");
    const bool version = std::string(c.setAside) == "old-set-aside";
    const std::string placed = version ? next : sharing();
    const std::string marked = staging() + (version ? "/replaced-version" : "/replaced-DXQplugin");
    const std::vector<std::string> old = version ? oldTree() : oldSharingTree();
    const auto expectOld = [&](Where where) {
      EXPECT_EQ(treeOf(placed), where == InPlace ? old : std::vector<std::string>{});
      EXPECT_EQ(treeOf(marked), where == UnderItsMark ? old : std::vector<std::string>{});
    };
    removeAll();
    installOld();
    writeNewArchive();
    StoppingBroker broker(updateArguments(), "staging-ends",
                          {"TL_BROKER_FAIL_RENAMES=" + std::string(c.setAside) + ":" + std::to_string(c.failing)});
    ASSERT_TRUE(broker.stopped());
    expectOld(c.atTheEnd);

    const RunResult r = broker.finish();

    EXPECT_EQ(r.exitStatus, c.status) << r.output;
    expectOld(c.afterTheEnd);
    if (!version) {
      EXPECT_EQ(versionTree(), newTree());
    }
    const RunResult cleaned = cleanup(running + "npTellurion.so");
    EXPECT_EQ(cleaned.exitStatus, 0) << cleaned.output;
    expectOld(InPlace);
    EXPECT_FALSE(fs::exists(staging()));
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, BrokerSwapTest,
                         ::testing::Values(FileSystem::Native, FileSystem::Flagless, FileSystem::FlaglessHiddenFiles),
                         fileSystemName);

}  // namespace
