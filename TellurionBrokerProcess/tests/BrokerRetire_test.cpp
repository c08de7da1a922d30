// A version folder or a staging folder removed while others start: the clean-up killed at any of
// its changes, and a second broker for a version starting as the first one's staging folder goes.
// The tests' build of the broker program, which stops itself at a change or a checkpoint, on
// each kind of file system.
#include "FileSystems.h"
#include "StoppingBrokerRun.h"
#include "VersionFolderLock.h"
#include "ChildProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

class BrokerRetireTest : public BrokerOnFileSystemTest {
 protected:
  std::string product() const { return company + "/Tellurion"; }
  // The names in the product folder, sorted.
  std::vector<std::string> productItems() const {
    std::vector<std::string> items;
    for (const fs::directory_entry& entry : fs::directory_iterator(product())) {
      items.push_back(entry.path().filename().string());
    }
    std::sort(items.begin(), items.end());
    return items;
  }
  // A folder's paths without the in-use lock file that a plug-in, a broker or a clean-up may add.
  static std::vector<std::string> treeOf(const std::string& folder) {
    if (!fs::exists(fs::symlink_status(folder))) return {};
    std::vector<std::string> paths = listTree(folder);
    paths.erase(std::remove(paths.begin(), paths.end(), tl::VersionFolderLock::kLockFileName), paths.end());
    return paths;
  }
  std::vector<std::string> updateArguments() {
    useCompany();
    tltest::signArchive(key, archive, "2.2.0");
    return {"--source=" + running, "--destination=" + next, "--zip=" + archive, "--compatible=false"};
  }
};

// Fails if a clean-up killed in the middle of a removal leaves a folder that no later clean-up
// removes, or a version that a program can start from half removed: killed after the plug-in file
// of the older version went, it left the rest of that version under its name for ever, since
// every later clean-up skips a version folder without its plug-in file. The clean-up is killed
// after each of its changes on disk in turn (an older version and a ".partial" folder left by a
// killed broker to remove); each candidate must then be whole under its name or gone from it, and
// the next clean-up must leave the running version alone.
TEST_P(BrokerRetireTest, ACleanupKilledAfterAnyChangeIsFinishedByTheNext) {
  const std::map<std::string, std::vector<std::string>> candidates = {
      {"2.0.0", {"npTellurion.so", "lib/libQENSdk.so", "res/a", "res/b", "res/c"}},
      {"1.9.0.partial", {"1.9.0/npTellurion.so", "unpacked/res/a"}},
  };
  const auto install = [&] {
    for (const auto& [name, files] : candidates) {
      for (const std::string& file : files) writeFile(product() + "/" + name + "/" + file, "old");
    }
  };
  const std::vector<std::string> runningOnly = listTree(product());
  std::map<std::string, std::vector<std::string>> whole;
  install();
  for (const auto& [name, files] : candidates) whole[name] = treeOf(product() + "/" + name);
  const std::vector<std::string> arguments = {"--source=" + running + "npTellurion.so", "--cleanup=true"};
  useCompany();
  int kills = 0;
  for (int change = 1;; ++change) {
    SCOPED_TRACE("killed after change " + std::to_string(change));
    ASSERT_LT(change, 100) << "the clean-up never ends";
    install();
    StoppingBroker broker(arguments, "change#" + std::to_string(change));
    if (!broker.stopped()) {
      EXPECT_EQ(broker.finish().exitStatus, 0);
      break;
    }
    broker.kill();
    ++kills;
    for (const auto& [name, files] : candidates) {
      const std::vector<std::string> left = treeOf(product() + "/" + name);
      EXPECT_TRUE(left.empty() || left == whole[name]) << name << " is neither whole nor gone";
    }

    const RunResult after = cleanup(running + "npTellurion.so");

    EXPECT_EQ(after.exitStatus, 0) << after.output;
    EXPECT_EQ(listTree(product()), runningOnly);
  }
  EXPECT_GT(kills, 4);
  RecordProperty("kills", kills);
}

// Fails if a broker killed after any of its changes on disk leaves a version folder or a
// content-sharing plug-in's folder that is neither its old whole content nor the new one, or
// something that the next broker and the clean-up do not finish: old content or a staging
// folder half removed under a name that nothing removes. An update of 2.2.0 over an earlier
// 2.2.0 and its content-sharing plug-in is killed after each change in turn (a folder absent is
// allowed only where no swap is possible, between a set-aside and the move-in); the next broker
// must install the new version whole and a clean-up leave nothing but the two versions.
TEST_P(BrokerRetireTest, ABrokerKilledAfterAnyChangeLeavesBothFoldersWholeAndTheNextFinishesIt) {
  const std::string sharing = company + "/DXQplugin/2.2.0/";
  const std::vector<ZipEntry> entries = {{"npTellurion.so", "new"}, {"res/new", "new"},
                                         {"DXQplugin/npDXQplugin.so", "new"}, {"DXQplugin/res/new", "new"}};
  const std::vector<std::string> oldVersion = {"npTellurion.so", "res/", "res/old", "stale.txt"};
  const std::vector<std::string> newVersion = {"npTellurion.so", "res/", "res/new"};
  const std::vector<std::string> oldSharing = {"npDXQplugin.so", "res/", "res/old"};
  const std::vector<std::string> newSharing = {"npDXQplugin.so", "res/", "res/new"};
  int kills = 0;
  for (int change = 1;; ++change) {
    SCOPED_TRACE("killed after change " + std::to_string(change));
    ASSERT_LT(change, 200) << "the broker never ends";
    for (const std::string& file : oldVersion) {
      if (file.back() != '/') writeFile(next + file, "old");
    }
    for (const std::string& file : oldSharing) {
      if (file.back() != '/') writeFile(sharing + file, "old");
    }
    writeZip(archive, entries);
    StoppingBroker broker(updateArguments(), "change#" + std::to_string(change));
    if (!broker.stopped()) {
      EXPECT_EQ(broker.finish().exitStatus, 0);
      EXPECT_EQ(treeOf(next), newVersion);
      break;
    }
    broker.kill();
    ++kills;
    const std::vector<std::string> version = treeOf(next);
    const std::vector<std::string> shared = treeOf(sharing);
    EXPECT_TRUE(version == oldVersion || version == newVersion || (flagless() && version.empty()));
    EXPECT_TRUE(shared == oldSharing || shared == newSharing || (flagless() && shared.empty()));

    writeZip(archive, entries);
    const RunResult rerun = update();
    const RunResult cleaned = cleanup(running + "npTellurion.so");

    EXPECT_EQ(rerun.exitStatus, 0) << rerun.output;
    EXPECT_EQ(cleaned.exitStatus, 0) << cleaned.output;
    EXPECT_EQ(treeOf(next), newVersion);
    EXPECT_EQ(treeOf(sharing), newSharing);
    EXPECT_EQ(productItems(), (std::vector<std::string>{"2.1.0", "2.2.0"}));
    fs::remove_all(next);
    fs::remove_all(sharing);
  }
  RecordProperty("kills", kills);
}

// Fails if a broker's end removes a staging folder by its name after closing its lock: a second
// broker for the same version that started then took the folder over and built its tree there,
// and the first one's end removed that tree under it (the second one ended with 1017, or with 0
// and part of its files installed). The first broker is stopped as it is about to remove its
// in-use file, the second one runs to its whole tree, then both go on: the second one's version
// must be installed whole and no staging folder stay.
TEST_P(BrokerRetireTest, ASecondBrokerStartingAtTheFirstOnesEndWorksInAFolderOfItsOwn) {
  std::vector<ZipEntry> first = {{"npTellurion.so", "first plug-in"}};
  std::vector<ZipEntry> second = {{"npTellurion.so", "second plug-in"}};
  std::vector<std::string> secondTree = {"npTellurion.so", "res/"};
  for (int i = 0; i < 30; ++i) {
    first.push_back({"res/first" + std::to_string(i), "first"});
    second.push_back({"res/second" + std::to_string(i), "second"});
    secondTree.push_back("res/second" + std::to_string(i));
  }
  std::sort(secondTree.begin(), secondTree.end());
  writeZip(archive, first);
  StoppingBroker ending(updateArguments(), "unlink:.inuse");
  ASSERT_TRUE(ending.stopped());
  writeZip(archive, second);
  StoppingBroker starting(updateArguments(), "tree-whole");
  ASSERT_TRUE(starting.stopped());

  const RunResult ended = ending.finish();
  const RunResult started = starting.finish();

  EXPECT_EQ(ended.exitStatus, 0) << ended.output;
  EXPECT_EQ(started.exitStatus, 0) << started.output;
  EXPECT_EQ(treeOf(next), secondTree);
  EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "second plug-in");
  EXPECT_FALSE(fs::exists(product() + "/2.2.0.partial"));
  const RunResult cleaned = cleanup(running + "npTellurion.so");
  EXPECT_EQ(cleaned.exitStatus, 0) << cleaned.output;
  EXPECT_EQ(treeOf(next), secondTree);
}

// Fails if a clean-up that runs as a broker starts takes the broker's staging folder for one left
// by a killed broker: made and only then locked, "2.2.0.partial" was free in between, and a
// clean-up removed it, so that the install failed with 1016 ("cannot create ... No such file or
// directory", or "... is in use by another installation"); or if a staging folder that a killed
// broker left, removed by a clean-up as the next broker is about to take it over, fails that
// broker instead of making it start afresh. The broker is stopped at each of its steps before it
// holds its staging folder's lock (with nothing left before it, with a staging folder left by a
// killed broker, and with one left before it had its name), a clean-up runs whole, then the
// broker goes on: it must install the version whole, and nothing but the two versions stay.
TEST_P(BrokerRetireTest, ACleanupAsABrokerStartsLeavesItItsStagingFolder) {
  const std::vector<ZipEntry> entries = {{"npTellurion.so", "new"}, {"res/new", "new"}};
  const std::vector<std::string> newVersion = {"npTellurion.so", "res/", "res/new"};
  struct Left {
    const char* name;
    std::string file;  // what a killed broker left in the product folder, none when empty
  };
  const std::vector<Left> lefts = {
      {"nothing left", ""},
      {"a staging folder left", "2.2.0.partial/2.2.0/npTellurion.so"},
      {"a staging folder left before it had its name", "2.2.0.partial.making/.inuse"},
  };
  const std::vector<std::string> stops = {"open:2.2.0.partial", "open:2.2.0.partial.making", "open:.inuse",
                                          "rename:2.2.0.partial.making"};
  int stopped = 0;
  for (const Left& left : lefts) {
    for (const std::string& stop : stops) {
      SCOPED_TRACE(std::string(left.name) + ", stopped at " + stop);
      if (!left.file.empty()) writeFile(product() + "/" + left.file, "");
      writeZip(archive, entries);
      StoppingBroker broker(updateArguments(), stop);
      if (broker.stopped()) {
        ++stopped;
        const RunResult cleaned = cleanup(running + "npTellurion.so");
        EXPECT_EQ(cleaned.exitStatus, 0) << cleaned.output;
      }

      const RunResult r = broker.finish();

      EXPECT_EQ(r.exitStatus, 0) << r.output;
      EXPECT_EQ(treeOf(next), newVersion);
      const std::vector<std::string> items = productItems();
      EXPECT_EQ(items, (std::vector<std::string>{"2.1.0", "2.2.0"}));
      for (const std::string& item : items) {
        if (item != "2.1.0") fs::remove_all(product() + "/" + item);
      }
    }
  }
  EXPECT_GE(stopped, 8);
  RecordProperty("stops", stopped);
}

// The retired folder of `name` in `product`, or an empty path when there is none.
fs::path retiredOf(const std::string& product, const std::string& name) {
  for (const fs::directory_entry& entry : fs::directory_iterator(product)) {
    if (entry.path().filename().string().rfind(".retired-" + name + "-", 0) == 0) return entry.path();
  }
  return {};
}

// Fails if a clean-up that meets the work of another program between its look at an item and its
// act on it takes what it finds for a failure, or acts on what is not the folder it holds:
//  - another clean-up removes a retired folder between the first one's look at a folder in it and
//    its open (the open's ENOENT was a failure: 1022 "Couldn't delete plugin folder ... No such
//    file or directory" though nothing was left);
//  - the older version's plug-in file goes between the look and its removal (a version without
//    its plug-in file stays, as one found so; reporting the ENOENT failed the clean-up);
//  - a folder takes the older version's name between the clean-up's check of that name and its
//    retire (the rename then retired the newcomer, which lost its name and was left under the
//    retired one, to be removed later without any lock; the clean-up removed its own folder's
//    content from wherever it had gone).
// The clean-up is stopped at that point, the other program acts, then it goes on: it must end
// with 0, and the folders be as the case says.
TEST_P(BrokerRetireTest, ACleanupLeavesWhatAnotherProgramChangedBetweenItsLookAndItsAct) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // of the folder named `folder`
    std::string folder;
    std::string stopAt;
    std::function<void()> meanwhile;
    // The product folder's items afterwards, with their trees.
    std::function<std::map<std::string, std::vector<std::string>>()> expected;
  };
  const std::vector<std::string> version = {"npTellurion.so", "res/a"};
  const std::vector<Case> cases = {
      {"another clean-up removes the retired folder",
       {"inner/deeper/a", "inner/b", "c"},
       ".retired-2.0.0-1",
       "open:deeper",
       [&] {
         const RunResult other = cleanup(running + "npTellurion.so");
         EXPECT_EQ(other.exitStatus, 0) << other.output;
       },
       [] { return std::map<std::string, std::vector<std::string>>{}; }},
      {"the plug-in file goes meanwhile",
       version,
       "2.0.0",
       "unlink:npTellurion.so",
       [&] { fs::remove(retiredOf(product(), "2.0.0") / "npTellurion.so"); },
       [] { return std::map<std::string, std::vector<std::string>>{{"2.0.0", {"res/", "res/a"}}}; }},
      {"a folder takes the version's name",
       version,
       "2.0.0",
       "rename:2.0.0",
       [&] {
         fs::rename(product() + "/2.0.0", product() + "/moved");
         writeFile(product() + "/2.0.0/newcomer", "not the clean-up's");
       },
       [] {
         return std::map<std::string, std::vector<std::string>>{{"2.0.0", {"newcomer"}},
                                                                 {"moved", {"npTellurion.so", "res/", "res/a"}}};
       }},
  };
  useCompany();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& file : c.files) writeFile(product() + "/" + c.folder + "/" + file, "old");
    StoppingBroker broker({"--source=" + running + "npTellurion.so", "--cleanup=true"}, c.stopAt);
    ASSERT_TRUE(broker.stopped());
    c.meanwhile();

    const RunResult r = broker.finish();

    EXPECT_EQ(r.exitStatus, 0) << r.output;
    std::map<std::string, std::vector<std::string>> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(product())) {
      const std::string name = entry.path().filename().string();
      if (name != "2.1.0") left[name] = treeOf(entry.path().string());
    }
    EXPECT_EQ(left, c.expected());
    for (const auto& [name, tree] : left) fs::remove_all(product() + "/" + name);
  }
}

// What the clean-ups at once share: four older versions, three folders retired by removers that
// were killed, and a staging folder left by a killed broker.
const std::vector<std::string> kStaleFiles = {
    "1.9.0/npTellurion.so",        "1.9.0/res/a",          "2.0.0/npTellurion.so",
    "2.0.0/lib/libQENSdk.so",      "2.0.1/npTellurion.so", "2.0.1/res/a",
    "2.0.5/npTellurion.so",        "2.0.5/res/b/c",        ".retired-1.8.0-11/npTellurion.so",
    ".retired-1.8.1-12/res/a",     ".retired-1.7.0.partial-13/1.7.0/npTellurion.so",
    "1.9.9.partial/1.9.9/npTellurion.so"};

// Where a clean-up may stand when another one meets its work: about to retire each candidate (its
// in-use lock held), and after each of its changes on disk (a retire, a removal under way).
std::vector<std::string> cleanupStops() {
  std::vector<std::string> stops;
  for (const char* candidate : {"1.9.0", "2.0.0", "2.0.1", "2.0.5", "1.9.9.partial"}) {
    stops.push_back(std::string("rename:") + candidate);
  }
  for (int change = 1; change <= 60; ++change) stops.push_back("change#" + std::to_string(change));
  return stops;
}

// The lines of the clean-ups' logs that report a failure or a version in use, and then removes
// the logs.
std::string failureLines(const std::string& company) {
  std::string found;
  for (const std::string& line : brokerLogLines(company)) {
    if (line.find("[ERROR]") != std::string::npos || line.find("in use") != std::string::npos) found += line + "\n";
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
    if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
  }
  return found;
}

// Fails if a clean-up takes another remover's lock for a loaded plug-in: a second clean-up that
// met a version the first one held (about to retire it) logged "Couldn't delete pluginfile ...
// the version is in use by a loaded plug-in" and ended with 1022, though no plug-in was loaded
// and the first one removed it; or if it takes a folder that another clean-up is removing for one
// left by a kill. The first clean-up is stopped at each point where it holds a folder, a second
// one is stopped at its first change, a third runs whole meanwhile, then both go on: all three
// end with 0, no line reports a failure or a version in use, and every stale folder is gone.
TEST_P(BrokerRetireTest, CleanupsAtOnceLeaveEachOthersFoldersAndReportNoPluginInUse) {
  const std::vector<std::string> arguments = {"--source=" + running + "npTellurion.so", "--cleanup=true"};
  const std::vector<std::string> runningOnly = listTree(product());
  useCompany();
  int stops = 0;
  for (const std::string& stop : cleanupStops()) {
    SCOPED_TRACE("the first clean-up stopped at " + stop);
    for (const std::string& file : kStaleFiles) writeFile(product() + "/" + file, "old");
    StoppingBroker first(arguments, stop);
    if (!first.stopped()) {
      EXPECT_EQ(first.finish().exitStatus, 0);
      (void)failureLines(company);
      continue;
    }
    ++stops;
    StoppingBroker second(arguments, "change#1");

    const RunResult third = cleanup(running + "npTellurion.so");
    const RunResult secondEnd = second.finish();
    const RunResult firstEnd = first.finish();

    EXPECT_EQ(third.exitStatus, 0) << third.output;
    EXPECT_EQ(secondEnd.exitStatus, 0) << secondEnd.output;
    EXPECT_EQ(firstEnd.exitStatus, 0) << firstEnd.output;
    EXPECT_EQ(failureLines(company), "");
    EXPECT_EQ(listTree(product()), runningOnly);
  }
  EXPECT_GT(stops, 15);
  RecordProperty("stops", stops);
}

// Fails if clean-ups started at the same moment (two browsers starting the plug-in, or brokers in
// cleanup mode) report a version in use where no program holds one, fail, or leave a stale folder:
// two and then three at once, ten rounds each; and if a version that a program does hold is then
// not kept and reported by one of them.
TEST_P(BrokerRetireTest, CleanupsStartedTogetherAllSucceedAndKeepOnlyAVersionInUse) {
  const std::vector<std::string> runningOnly = listTree(product());
  useCompany();
  const auto runTogether = [&](int count) {
    std::vector<tltest::TempFolder> outputs;
    std::vector<tl::platform::ChildProcess> children;
    for (int i = 0; i < count; ++i) outputs.emplace_back("cleanup-output");
    for (int i = 0; i < count; ++i) {
      tl::platform::ChildProcess::Options options;
      options.argv = {BROKER_PATH, "--source=" + running + "npTellurion.so", "--cleanup=true"};
      options.input = tl::platform::ChildProcess::Stream::null();
      options.output = tl::platform::ChildProcess::Stream::file(outputs[i].path() + "/output.txt");
      options.error = tl::platform::ChildProcess::Stream::null();
      options.killOnDestroy = true;
      int error = 0;
      std::optional<tl::platform::ChildProcess> child = tl::platform::ChildProcess::start(options, error);
      if (!child) {
        ADD_FAILURE() << "cannot start the broker: error " << error;
        return std::vector<int>{};
      }
      children.push_back(std::move(*child));
    }
    std::vector<int> statuses;
    for (tl::platform::ChildProcess& child : children) {
      const tl::platform::ChildProcess::Outcome outcome = child.wait();
      statuses.push_back(outcome.kind == tl::platform::ChildProcess::Outcome::Kind::Exited ? outcome.exitCode : -1);
    }
    return statuses;
  };
  for (const int count : {2, 3}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::to_string(count) + " at once, round " + std::to_string(round));
      for (const std::string& file : kStaleFiles) writeFile(product() + "/" + file, "old");

      const std::vector<int> statuses = runTogether(count);

      EXPECT_EQ(statuses, std::vector<int>(static_cast<std::size_t>(count), 0));
      EXPECT_EQ(failureLines(company), "");
      EXPECT_EQ(listTree(product()), runningOnly);
    }
  }
  // A version that a loaded plug-in holds (its in-use lock, shared) is kept and reported.
  for (const std::string& file : kStaleFiles) writeFile(product() + "/" + file, "old");
  tl::VersionFolderLock plugin;
  int error = 0;
  ASSERT_EQ(plugin.tryAcquire(product() + "/2.0.0", tl::VersionFolderLock::Mode::Shared, error),
            tl::VersionFolderLock::Result::Acquired);

  const std::vector<int> statuses = runTogether(3);

  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0) + std::count(statuses.begin(), statuses.end(), kStatusCleanup),
            3);
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), kStatusCleanup), 1);
  EXPECT_NE(failureLines(company).find("Couldn't delete pluginfile " + product() + "/2.0.0/npTellurion.so. Ignoring it "
                                       "for now. Error = the version is in use by a loaded plug-in"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(product() + "/2.0.0/npTellurion.so"));
  EXPECT_EQ(treeOf(product() + "/2.0.5"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, BrokerRetireTest,
                         ::testing::Values(FileSystem::Native, FileSystem::Flagless, FileSystem::FlaglessHiddenFiles),
                         fileSystemName);

}  // namespace
