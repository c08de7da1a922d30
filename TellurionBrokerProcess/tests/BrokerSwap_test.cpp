// An update installed over a version folder that is already there: the folder is at every moment
// absent, its old whole content or the new whole content, and one that another process holds in
// use is left as it is. The real broker program on real folders; where the test must act at a
// point inside the run, the tests' build of the program, which stops itself there.
#include "BrokerFixture.h"
#include "ChildProcess.h"
#include "TempFolder.h"
#include "VersionFolderLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>

#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// The tests' build of the broker, started with a checkpoint to stop at.
class StoppingBroker {
 public:
  StoppingBroker(const std::vector<std::string>& arguments, const std::string& checkpoint)
      : mOutput("stopping-broker") {
    tl::platform::ChildProcess::Options options;
    options.argv = {STOPPING_BROKER_PATH};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.input = tl::platform::ChildProcess::Stream::null();
    options.output = tl::platform::ChildProcess::Stream::file(outputPath());
    options.error = tl::platform::ChildProcess::Stream::null();
    options.extraEnvironment = {"TL_BROKER_STOP_AT=" + checkpoint};
    options.killOnDestroy = true;
    int error = 0;
    mChild = tl::platform::ChildProcess::start(options, error);
    if (!mChild) {
      ADD_FAILURE() << "cannot start " << STOPPING_BROKER_PATH << ": error " << error;
      return;
    }
    // Until it stops at the checkpoint or ends without reaching it; the end is left to be reaped.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(mChild->pid()), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) {
        ADD_FAILURE() << "cannot wait for the broker: " << std::strerror(errno);
        return;
      }
    }
    mStopped = info.si_code == CLD_STOPPED;
  }
  StoppingBroker(const StoppingBroker&) = delete;
  StoppingBroker& operator=(const StoppingBroker&) = delete;

  bool stopped() const { return mStopped; }
  void kill() {
    mChild->kill(SIGKILL);
    const tl::platform::ChildProcess::Outcome outcome = mChild->wait();
    EXPECT_EQ(outcome.kind, tl::platform::ChildProcess::Outcome::Kind::Signalled);
  }
  // Lets it go on (when stopped) and waits for its end.
  RunResult finish() {
    if (mStopped) mChild->kill(SIGCONT);
    const tl::platform::ChildProcess::Outcome outcome = mChild->wait();
    RunResult result;
    if (outcome.kind == tl::platform::ChildProcess::Outcome::Kind::Exited) result.exitStatus = outcome.exitCode;
    result.output = tltest::readFile(outputPath());
    return result;
  }

 private:
  std::string outputPath() const { return mOutput.path() + "/output.txt"; }

  tltest::TempFolder mOutput;
  std::optional<tl::platform::ChildProcess> mChild;
  bool mStopped = false;
};

class BrokerSwapTest : public BrokerTest {
 protected:
  std::vector<std::string> updateArguments(bool compatible = false) {
    useCompany();
    tltest::signArchive(key, archive, "2.2.0");
    return {"--source=" + running, "--destination=" + next, "--zip=" + archive,
            std::string("--compatible=") + (compatible ? "true" : "false")};
  }

  // A whole earlier installation of 2.2.0, with a file that the new archive does not carry.
  void installOld() {
    writeFile(next + "npTellurion.so", "old 2.2.0 plug-in");
    writeFile(next + "stale.txt", "only in the old 2.2.0");
    for (int i = 0; i < 20; ++i) writeFile(next + "res/old" + std::to_string(i) + "/file", "old");
  }
  std::vector<std::string> oldTree() const {
    std::vector<std::string> tree = {"npTellurion.so", "res/", "stale.txt"};
    for (int i = 0; i < 20; ++i) {
      tree.push_back("res/old" + std::to_string(i) + "/");
      tree.push_back("res/old" + std::to_string(i) + "/file");
    }
    std::sort(tree.begin(), tree.end());
    return tree;
  }

  void writeNewArchive() {
    std::vector<ZipEntry> entries = {{"npTellurion.so", "new 2.2.0 plug-in"}, {"lib/libQENSdk.so", "new sdk"}};
    for (int i = 0; i < 20; ++i) entries.push_back({"res/new" + std::to_string(i) + "/file", "new"});
    writeZip(archive, entries);
  }
  std::vector<std::string> newTree() const {
    std::vector<std::string> tree = {"lib/", "lib/libQENSdk.so", "npTellurion.so", "res/"};
    for (int i = 0; i < 20; ++i) {
      tree.push_back("res/new" + std::to_string(i) + "/");
      tree.push_back("res/new" + std::to_string(i) + "/file");
    }
    std::sort(tree.begin(), tree.end());
    return tree;
  }

  // The broker's log files, joined.
  std::string logs() const {
    std::string text;
    for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) text += tltest::readFile(entry.path().string());
    }
    return text;
  }

  // The version folder's paths, without the in-use lock file that any plug-in or broker may add.
  std::vector<std::string> versionTree() const {
    if (!fs::exists(next)) return {};
    std::vector<std::string> tree = listTree(next);
    tree.erase(std::remove(tree.begin(), tree.end(), tlupdate::VersionFolderLock::kLockFileName), tree.end());
    return tree;
  }
};

// Fails if an update over an existing version folder moves its files into that folder: the stale
// file of the earlier installation stayed beside the new ones (and the broker said success).
TEST_F(BrokerSwapTest, AnUpdateOverAnExistingVersionFolderLeavesNothingOfTheOld) {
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
    EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
    fs::remove_all(next);
  }
}

// Fails if a broker killed while it puts the new version in place leaves the version folder with a
// mix of old and new (moved in entry by entry, a kill left some of the new folders, none of the
// new plug-in and the stale file), or if the next attempt does not end with the new version
// whole. The broker is stopped at each point between two of its changes, the folder checked
// there, the broker killed, the folder checked again and the update run once more.
TEST_F(BrokerSwapTest, ABrokerKilledAtAnyStepLeavesTheVersionFolderWholeAndTheRerunCompletesIt) {
  struct Step {
    const char* checkpoint;
    bool newInPlace;  // the new tree is the version folder from this point on
  };
  const std::vector<Step> steps = {
      {"staged", false},       {"unpack-folder-made", false}, {"tree-whole", false},
      {"folder-locked", false}, {"exchanged", true},          {"old-removed", true},
  };
  for (const bool oldThere : {true, false}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.checkpoint) + (oldThere ? ", over an old folder" : ", no folder before"));
      fs::remove_all(next);
      if (oldThere) installOld();
      writeNewArchive();
      const std::vector<std::string> before = oldThere ? oldTree() : std::vector<std::string>{};
      const std::vector<std::string> at = step.newInPlace ? newTree() : before;
      StoppingBroker broker(updateArguments(), step.checkpoint);
      // Without a folder there, nothing is locked or swapped: the new tree moves in one step.
      const bool reached = oldThere || !(step.newInPlace || std::string(step.checkpoint) == "folder-locked");
      ASSERT_EQ(broker.stopped(), reached);
      if (!reached) {
        const RunResult r = broker.finish();
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(versionTree(), newTree());
        continue;
      }

      EXPECT_EQ(versionTree(), at);
      broker.kill();
      EXPECT_EQ(versionTree(), at);

      const RunResult rerun = update();
      ASSERT_EQ(rerun.exitStatus, 0) << rerun.output;
      EXPECT_EQ(versionTree(), newTree());
      EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new 2.2.0 plug-in");
      EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
    }
  }
}

// Fails if a version folder that another process holds in use (its in-use lock, as a loaded
// plug-in holds it) is written, emptied or replaced: the broker moved the new files into it and
// said success. It must stay as it is, with the archive and a clear ERROR line (1016), and the
// update succeed once the folder is free.
TEST_F(BrokerSwapTest, AVersionFolderInUseIsLeftAsItIs) {
  installOld();
  writeNewArchive();
  writeZip(archive, {{"DXQplugin/npDXQplugin.so", "sharing plug-in"}}, /*append=*/true);
  tlupdate::VersionFolderLock inUse;
  int error = 0;
  ASSERT_EQ(inUse.tryAcquire(next, tlupdate::VersionFolderLock::Mode::Shared, error),
            tlupdate::VersionFolderLock::Result::Acquired);
  const std::vector<std::string> before = listTree(next);
  const fs::file_time_type pluginTime = fs::last_write_time(next + "npTellurion.so");

  const RunResult held = update();

  EXPECT_EQ(held.exitStatus, 1016 & 0xFF) << held.output;
  EXPECT_EQ(listTree(next), before);
  EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "old 2.2.0 plug-in");
  EXPECT_EQ(fs::last_write_time(next + "npTellurion.so"), pluginTime);
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
  EXPECT_FALSE(fs::exists(company + "/DXQplugin/2.2.0"));
  EXPECT_NE(logs().find("Could not replace directory " + next + ": " +
                                         fs::path(next).parent_path().string() + " is in use by another process"),
            std::string::npos);

  inUse.release();
  const RunResult freed = update();

  ASSERT_EQ(freed.exitStatus, 0) << freed.output;
  EXPECT_EQ(versionTree(), newTree());
  EXPECT_EQ(tltest::readFile(company + "/DXQplugin/2.2.0/npDXQplugin.so"), "sharing plug-in");
}

// Fails if the extraction no longer reports a folder it cannot enter as the broker's outcome: the
// text "Error changing into <folder>, aborting" on standard output and the exit code -1 (255 on
// Linux). The folder it is about to unpack into is replaced, while it is stopped, by a link to
// another folder, which it must not follow.
TEST_F(BrokerSwapTest, AnExtractionFolderThatCannotBeEnteredEndsTheBrokerWithMinusOne) {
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
  EXPECT_NE(r.output.find("Error changing into " + unpack + ", aborting\n"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(next));
  EXPECT_TRUE(fs::exists(archive));
}

}  // namespace
