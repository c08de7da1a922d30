// The call object next to other holders of "TellurionMutex" and of its version folder: the
// native-messaging host program on the same machine, and the clean-up that removes stale version
// folders. The page runs in the test browser inside this process; a second thread of the test
// watches from outside and ends the page by making the stand-in SDK report an event.
#include "CallObjectPages.h"
#include "FileLock.h"
#include "HostProcess.h"
#include "InstanceService.h"
#include "QENSimHarness.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using calltest::eventLines;
using calltest::hasLine;

const char* const kAnother = "Another instance of the plugin detected, shutting down this instance.";
// The SDK's mute notice, which the page below takes as its signal to end.
const char* const kEndSignal = R"({"type": 40, "muted": true})";
// A page whose element passes both start stages, then waits for the end signal.
const char* const kHoldingPage = R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["ControlPluginInited", "onPluginFail"]);
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("notifyMicMuted", function () { log("ended"); exit(0); });
)JS";

bool mutexHeld() {
  int error = 0;
  return tl::platform::FileLock::isHeld(InstanceService::lockFilePath(), error);
}

// True when an exclusive lock on the folder's in-use file can be had (nobody uses the version).
bool versionFree(const std::string& folder) {
  const int fd = ::open((folder + "/.inuse").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class CallObjectInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::dataHome();
    mSim.reset();
  }
  // Runs kHoldingPage; `whileBound` runs on another thread once the client is bound and the
  // mutex taken, and the page ends after it returns.
  calltest::PageRun runHolding(const calltest::InstalledPlugin& plugin, std::function<void()> whileBound) {
    std::thread watcher([&] {
      const bool bound = tltest::waitUntil([&] { return mSim.liveCores() == 1 && mutexHeld(); });
      EXPECT_TRUE(bound);
      if (bound) whileBound();
      // Ends the page (or, when nothing was bound, lets it run into its limit and fail).
      (void)tltest::waitUntil([&] {
        try {
          mSim.inject(kEndSignal);
          return true;
        } catch (const std::exception&) {
          return !bound;
        }
      });
    });
    calltest::PageRun run = calltest::runInProcess(plugin, kHoldingPage);
    watcher.join();
    return run;
  }

  qentest::QENSim mSim;
};

// Fails if a plug-in object starts a call client while the host program holds "TellurionMutex",
// or does not tell the page with 1023.
TEST_F(CallObjectInstances, PluginAfterTheHostProgramGets1023) {
  hosttest::HostProcess host(KVTAHOSTAPP_PATH, KVTAHOSTAPP_PATH, tltest::dataHome());
  ASSERT_TRUE(tltest::waitUntil(mutexHeld));
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  auto run = calltest::runInProcess(plugin, R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["ControlPluginInited", "downloadFail", "onPluginFail"]);
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("onPluginFail", function () { setTimeout(function () { exit(0); }, 100); });
)JS");
  host.closeInput();
  EXPECT_EQ(host.waitExit(), 0);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::vector<std::string> expected = {
      std::string("event downloadFail [\"") + kAnother + "\"]",
      std::string("event onPluginFail [1023,\"") + kAnother + "\"]"};
  EXPECT_EQ(eventLines(run.out), expected);
  EXPECT_EQ(mSim.liveCores(), 0);
}

// Fails if the host program starts a call side while a plug-in object holds "TellurionMutex",
// or answers anything but "onPluginFail" with 1023.
TEST_F(CallObjectInstances, HostProgramAfterThePluginGets1023) {
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  std::string answer;
  auto run = runHolding(plugin, [&] {
    hosttest::HostProcess host(KVTAHOSTAPP_PATH, KVTAHOSTAPP_PATH, tltest::dataHome());
    answer = host.readFrame().value_or("");
    host.closeInput();
    host.waitExit();
  });
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_TRUE(hasLine(run.out, "event ControlPluginInited []")) << run.out;
  EXPECT_NE(answer.find("\"name\":\"onPluginFail\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"error\":1023"), std::string::npos) << answer;
}

// Fails if a running plug-in does not mark its version folder in use (a clean-up could then
// delete the library under the browser), or keeps it marked once it is gone.
TEST_F(CallObjectInstances, VersionFolderIsInUseWhileThePluginRuns) {
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  bool freeWhileRunning = true;
  auto run = runHolding(plugin, [&] { freeWhileRunning = versionFree(plugin.versionFolder); });
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_FALSE(freeWhileRunning);
  EXPECT_TRUE(versionFree(plugin.versionFolder));
  EXPECT_FALSE(mutexHeld());
}

// Fails if a library whose folder cannot be marked in use (here a folder stands where the lock
// file goes) says nothing of it, or does not run: the library's load writes "Cannot mark <folder>
// in use: <reason>" and its object starts as it would with the mark.
TEST_F(CallObjectInstances, AFolderThatCannotBeMarkedIsSaidAndThePluginRuns) {
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  ASSERT_EQ(::mkdir((plugin.versionFolder + "/.inuse").c_str(), 0700), 0);
  auto run = calltest::runInProcess(plugin, R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["ControlPluginInited", "onPluginFail"]);
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("ControlPluginInited", function () { setTimeout(function () { exit(0); }, 0); });
el.addEventListener("onPluginFail", function () { exit(1); });
)JS");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(eventLines(run.out), std::vector<std::string>{"event ControlPluginInited []"});
  const std::string logs = calltest::tlLogs(tltest::companyFolder());
  EXPECT_NE(logs.find("Cannot mark " + plugin.versionFolder + " in use: "), std::string::npos) << logs;
}

// The runtime folder, where the lock file goes, set for the test's process (in which the page
// runs) and put back when the test leaves.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const std::string& folder) : mBefore(std::getenv("XDG_RUNTIME_DIR")) {
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeFolder() { ::setenv("XDG_RUNTIME_DIR", mBefore.c_str(), 1); }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

 private:
  const std::string mBefore;
};

// Fails if a call object tells the page 1023 "another instance" when no lock can be made where it
// belongs, where the host program runs on: a folder under the lock's name, a folder in which
// nothing can be made (as root a folder's missing write permission stops nobody, so /proc stands
// for a read-only one), a runtime folder that is a file, and one that is missing.
TEST_F(CallObjectInstances, RunsWhenTheLockCannotBeCreated) {
  const tltest::TempFolder folder("call-lock");
  const std::string lockNamedFolder = folder.path() + "/taken";
  ASSERT_EQ(::mkdir(lockNamedFolder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((lockNamedFolder + "/" + InstanceService::kMutexName + ".lock").c_str(), 0700), 0);
  const std::string file = folder.path() + "/file";
  std::ofstream(file) << "not a folder";
  struct Case {
    const char* name;
    std::string runtimeFolder;
  };
  const Case cases[] = {
      {"a folder at the lock's name", lockNamedFolder},
      {"a folder where nothing can be made", "/proc"},
      {"a file for a folder", file},
      {"a missing folder", folder.path() + "/missing"},
  };
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RuntimeFolder runtime(c.runtimeFolder);
    auto run = calltest::runInProcess(plugin, R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["ControlPluginInited", "downloadFail", "onPluginFail"]);
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
function end() { setTimeout(function () { exit(0); }, 100); }
el.addEventListener("ControlPluginInited", end);
el.addEventListener("onPluginFail", end);
)JS");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(eventLines(run.out), std::vector<std::string>{"event ControlPluginInited []"});
  }
}

}  // namespace
