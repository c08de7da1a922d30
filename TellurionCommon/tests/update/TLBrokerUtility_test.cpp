// The update launcher against a temporary installation tree, with scripts standing in for the
// programs it runs (each records its arguments), and once with the real broker and stand-ins.
#include "TLBrokerUtility.h"

#include "IAVCCallbackDispatch.h"
#include "NullCallbackDispatch.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"
#include "UpdateTestSupport.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <sys/types.h>

namespace fs = std::filesystem;
using updatetest::writeFile;

namespace {

// Records the success notice; every other page callback is unused here.
class RecordingDispatch : public NullCallbackDispatch {
 public:
  void onPluginUpdate() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mUpdates;
    mChanged.notify_all();
  }
  int updates() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUpdates;
  }
  bool waitForUpdate(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, limit, [this] { return mUpdates > 0; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mUpdates = 0;  // guarded by mMutex
};

// Writes its name and arguments to calls.log. A control file control/<name> holding
// "<code> [text]" makes it exit with <code> ("kill": die by SIGKILL), when one of its arguments
// contains [text] or when no text is given.
const char* const kFakeProgram = R"(#!/bin/sh
root='@ROOT@'
name=$(basename "$0")
{ printf '%s\n' "$name"; for a in "$@"; do printf '  %s\n' "$a"; done; } >> "$root/calls.log"
ctl="$root/control/$name"
if [ -f "$ctl" ]; then
  read code match < "$ctl"
  hit=1
  if [ -n "$match" ]; then hit=0; for a in "$@"; do case "$a" in *"$match"*) hit=1;; esac; done; fi
  if [ $hit = 1 ]; then
    if [ "$code" = kill ]; then kill -KILL $$; fi
    exit "$code"
  fi
fi
exit 0
)";

// The children of every thread of this process, running or not yet reaped.
std::set<pid_t> childrenOfThisProcess() {
  std::set<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid = 0; list >> pid;) children.insert(pid);
  }
  return children;
}

// <root>/Vantreo/Tellurion/2.1.0 is the running version, its lib folder holding the programs.
class TLBrokerUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tltest::makeTempDir("launcher");
    company = root + "/Vantreo/";
    running = company + "Tellurion/2.1.0";
    lib = running + "/lib";
    zip = company + "download.vz";
    writeFile(running + "/npTellurion.so", "running plug-in");
    for (const char* program : {TLBrokerUtility::kBrokerProgram, TLBrokerUtility::kPluginRegistrar,
                                TLBrokerUtility::kHostRegistrar}) {
      std::string script = kFakeProgram;
      script.replace(script.find("@ROOT@"), 6, root);
      writeFile(lib + "/" + program, script);
      updatetest::makeExecutable(lib + "/" + program);
    }
  }
  void TearDown() override { fs::remove_all(root); }

  std::shared_ptr<TLBrokerUtility> makeLauncher(const std::string& version = "2.2.0") {
    auto launcher = std::make_shared<TLBrokerUtility>(lib + "/", running);
    launcher->setParams({{"latestVersion", version}, {"latestVersionURL", "https://example.test/u"}});
    return launcher;
  }
  void control(const std::string& program, const std::string& content) {
    writeFile(root + "/control/" + program, content + "\n");
  }
  // Hands the archive to the launcher, lets go of it as an owner may, and waits until the update
  // thread has let go too.
  void runUpdateThread(std::shared_ptr<TLBrokerUtility> launcher) {
    std::weak_ptr<TLBrokerUtility> alive = launcher;
    launcher->onDownloadComplete(zip);
    launcher.reset();
    // As long as the thread's programs may run before they are killed.
    ASSERT_TRUE(tltest::waitUntil([&] { return alive.expired(); }, std::chrono::seconds(60)));
  }
  std::string calls() const { return tltest::readFile(root + "/calls.log"); }
  // The program names in the order they ran.
  std::vector<std::string> programsRun() const {
    std::vector<std::string> names;
    std::istringstream lines(calls());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != ' ') names.push_back(line);
    }
    return names;
  }

  std::string root, company, running, lib, zip;
};

// Fails if a program gets its arguments in another order or form than the sequence requires,
// if a library that is not there is registered, or if one that is there is skipped.
TEST_F(TLBrokerUtilityTest, RunsEachProgramWithItsArgumentVectorInOrder) {
  const std::string next = company + "Tellurion/2.2.0/";
  writeFile(next + "npTellurion.so", "new plug-in");
  writeFile(company + "DXQplugin/2.1.0/npDXQplugin.so", "old sharing");
  writeFile(company + "DXQplugin/2.2.0/npDXQplugin.so", "new sharing");
  const std::string hostLine =
      "tl_register_host\n  ADD\n  HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\"
      "com.vantreo.tellurion.hostapp\n  /ve\n  /t\n  REG_SZ\n  /d\n  " +
      next + "chromeNativeMessaging/com.vantreo.tellurion.hostapp-win.json\n  /f\n";
  struct Case {
    const char* name;
    bool compatible;
    std::string oldDXQVersion;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"full update with an old sharing plug-in", false, "2.1.0",
       "TellurionBrokerProcess\n  --source=" + running + "/\n  --destination=" + next +
           "\n  --zip=" + zip + "\n  --compatible=false\n" +
           "tl_register_plugin\n  /u\n  /s\n  " + running + "/npTellurion.so\n" +
           "tl_register_plugin\n  /s\n  " + next + "npTellurion.so\n" +
           "tl_register_plugin\n  /u\n  /s\n  " + company + "DXQplugin/2.1.0/npDXQplugin.so\n" +
           "tl_register_plugin\n  /s\n  " + company + "DXQplugin/2.2.0/npDXQplugin.so\n" + hostLine},
      {"compatible update, no old sharing plug-in", true, "",
       "TellurionBrokerProcess\n  --source=" + running + "/\n  --destination=" + next +
           "\n  --zip=" + zip + "\n  --compatible=true\n" +
           "tl_register_plugin\n  /u\n  /s\n  " + running + "/npTellurion.so\n" +
           "tl_register_plugin\n  /s\n  " + next + "npTellurion.so\n" +
           "tl_register_plugin\n  /s\n  " + company + "DXQplugin/2.2.0/npDXQplugin.so\n" + hostLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root + "/calls.log");
    auto launcher = makeLauncher();
    launcher->setCompatible(c.compatible);
    launcher->setOldDXQVersion(c.oldDXQVersion);
    runUpdateThread(std::move(launcher));
    EXPECT_EQ(calls(), c.expected);
  }
}

// Fails if a failing program is not reported with its result code, if the failure's text does
// not carry the program's own exit code (every broker failure arrived as a bare 1014, so the
// page could not tell a refused archive from a full disk), or if the sequence goes on after the
// first failure.
TEST_F(TLBrokerUtilityTest, FirstFailureEndsTheSequenceWithItsResultCode) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    int result;
    std::vector<std::string> programs;
    std::string failureText;  // part of the failure notice's text
  };
  const std::vector<Case> cases = {
      {"broker missing", [&] { fs::remove(lib + "/TellurionBrokerProcess"); }, 1012, {}, "result 1012"},
      {"broker not executable", [&] { fs::permissions(lib + "/TellurionBrokerProcess", fs::perms::owner_read | fs::perms::owner_write); }, 1012, {}, "result 1012"},
      {"broker exits with an error", [&] { control("TellurionBrokerProcess", "3"); }, 1014,
       {"TellurionBrokerProcess"}, "broker failed with its code 3"},
      {"broker refuses the archive", [&] { control("TellurionBrokerProcess", std::to_string(1017 & 0xFF)); },
       1014, {"TellurionBrokerProcess"}, "broker failed with its code 1017"},
      {"broker killed by a signal", [&] { control("TellurionBrokerProcess", "kill"); }, 1013,
       {"TellurionBrokerProcess"}, "result 1013"},
      {"registering the new plug-in fails", [&] { control("tl_register_plugin", "5 2.2.0/npTellurion.so"); },
       1014, {"TellurionBrokerProcess", "tl_register_plugin", "tl_register_plugin"}, "exit code 5"},
      {"registering the host fails", [&] { control("tl_register_host", "1"); }, 1014,
       {"TellurionBrokerProcess", "tl_register_plugin", "tl_register_plugin", "tl_register_plugin",
        "tl_register_host"}, "REG ADD"},
      {"everything succeeds", [] {}, 0,
       {"TellurionBrokerProcess", "tl_register_plugin", "tl_register_plugin", "tl_register_plugin",
        "tl_register_host"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    writeFile(company + "Tellurion/2.2.0/npTellurion.so", "new plug-in");
    writeFile(company + "DXQplugin/2.2.0/npDXQplugin.so", "new sharing");
    c.prepare();
    auto launcher = makeLauncher();
    std::string failure;
    EXPECT_EQ(launcher->registerForWin(&failure), c.result);
    EXPECT_EQ(programsRun(), c.programs);
    if (c.failureText.empty()) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(failure.find(c.failureText), std::string::npos) << failure;
    }
    fs::remove_all(root);
  }
}

// Fails if a failed wait for the program (here: the kernel reaps children itself because
// SIGCHLD is ignored) is reported as anything but 1015.
TEST_F(TLBrokerUtilityTest, FailedWaitIsResult1015) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  int result = TLBrokerUtility::launchProcess({lib + "/TellurionBrokerProcess"}, "broker");
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(result, 1015);
}

// Fails if a program that never ends holds the launcher for ever (the browser waited on its main
// thread for a hung clean-up run), or if it is left running, or unreaped, once the wait has given
// up. The program may be killed before it runs its first line (on a loaded machine the limit can
// pass while it is still starting), so what is left behind is read from this process's children,
// not from anything the program itself would have to do in time.
TEST_F(TLBrokerUtilityTest, ProgramStillRunningAfterTheLimitIsKilledAndIsResult1013) {
  const std::string hung = lib + "/hung";
  writeFile(hung, "#!/bin/sh\nexec sleep 300\n");
  updatetest::makeExecutable(hung);
  const std::set<pid_t> before = childrenOfThisProcess();

  const int result = TLBrokerUtility::launchProcess({hung}, "hung", nullptr, std::chrono::milliseconds(300));

  EXPECT_EQ(result, TLBrokerUtility::kExitCodeUnreadable);
  EXPECT_EQ(childrenOfThisProcess(), before);  // killed and reaped, neither running nor a zombie
}

// Fails if a "latestVersion" from the page that is not a version number reaches a path or a
// program.
TEST_F(TLBrokerUtilityTest, RefusesAVersionThatIsNotANumber) {
  for (const char* version : {"", ".", "..", "../../../tmp/x", "2.2.0/../../x", "2..2", "2.2.", ".2",
                              "2.2.0 ", "2.2.0\"; rm -rf ~; \"", "2.2.0\n", "v2.2"}) {
    SCOPED_TRACE(version);
    auto launcher = makeLauncher(version);
    EXPECT_EQ(launcher->registerForWin(), TLBrokerUtility::kLaunchFailed);
    EXPECT_TRUE(programsRun().empty());
  }
  auto missing = std::make_shared<TLBrokerUtility>(lib, running);
  EXPECT_EQ(missing->registerForWin(), TLBrokerUtility::kLaunchFailed);
  EXPECT_TRUE(programsRun().empty());
}

// Fails if the page is told of an update that failed, is not told of one that succeeded, or if
// the update thread depends on its owner keeping the launcher (or the page object) alive.
TEST_F(TLBrokerUtilityTest, NotifiesThePageOnlyAfterFullSuccessEvenWhenTheOwnerLetsGo) {
  struct Case {
    const char* name;
    std::string failingProgram;
    bool keepDispatch;
    int updates;
  };
  const std::vector<Case> cases = {
      {"success", "", true, 1},
      {"broker fails", "TellurionBrokerProcess", true, 0},
      {"host registration fails", "tl_register_host", true, 0},
      {"success, page object gone", "", false, 0},
  };
  // The failure notice: the page must learn of a failed installation too.
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> failures;  // guarded by mutex
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (!c.failingProgram.empty()) control(c.failingProgram, "2");
    auto dispatch = std::make_shared<RecordingDispatch>();
    auto launcher = makeLauncher();
    launcher->setAVCDispatch(dispatch);
    launcher->setFailureHook([&](int result, const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex);
      failures.emplace_back(result, message);
    });
    if (!c.keepDispatch) dispatch.reset();

    runUpdateThread(std::move(launcher));

    if (dispatch) {
      EXPECT_EQ(dispatch->updates(), c.updates);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (c.failingProgram.empty()) {
        EXPECT_TRUE(failures.empty());
      } else {
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].first, TLBrokerUtility::kExitedWithError);
        EXPECT_NE(failures[0].second.find("2"), std::string::npos) << failures[0].second;
      }
      failures.clear();
    }
    fs::remove_all(root);
  }
}

// Fails if the launcher, the real broker and the real stand-ins do not together leave the new
// version installed, the plug-ins linked and the host manifest in place, or if the cleanup run
// from the new version does not remove the old one.
TEST_F(TLBrokerUtilityTest, EndToEndWithTheRealBrokerAndStandIns) {
  fs::remove_all(updatetest::homeFolder() + "/.mozilla");
  for (const std::string& program : {std::string(BROKER_PATH), std::string(REGISTER_PLUGIN_PATH),
                                     std::string(REGISTER_HOST_PATH)}) {
    fs::copy_file(program, lib + "/" + fs::path(program).filename().string(),
                  fs::copy_options::overwrite_existing);
  }
  const std::string staging = tltest::makeTempDir("stage");
  writeFile(staging + "/npTellurion.so", "new plug-in");
  writeFile(staging + "/KVTAHostApp", "host program");
  writeFile(staging + "/chromeNativeMessaging/com.vantreo.tellurion.hostapp-win.json",
            R"({"name": "com.vantreo.tellurion.hostapp", "path": "../KVTAHostApp", "type": "stdio",
                "allowed_origins": ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]})");
  writeFile(staging + "/DXQplugin/npDXQplugin.so", "new sharing plug-in");
  fs::create_directories(staging + "/lib");
  for (const char* program : {BROKER_PATH, REGISTER_PLUGIN_PATH, REGISTER_HOST_PATH}) {
    fs::copy_file(program, staging + "/lib/" + fs::path(program).filename().string());
  }
  ASSERT_EQ(updatetest::run({"zip", "-q", "-r", zip, "."}, staging).exitStatus, 0);
  fs::remove_all(staging);
  const tltest::UpdateKey key = tltest::makeUpdateKey(root + "/keys");
  tltest::installUpdateKey(key, running);
  tltest::signArchive(key, zip, "2.2.0");

  // The broker works only inside its company folder, <XDG_DATA_HOME>/Vantreo.
  struct CompanyFolder {
    explicit CompanyFolder(const std::string& dataHome) { ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1); }
    ~CompanyFolder() { ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1); }
  } companyFolder(root);
  auto dispatch = std::make_shared<RecordingDispatch>();
  auto launcher = makeLauncher();
  launcher->setAVCDispatch(dispatch);
  launcher->onDownloadComplete(zip);
  ASSERT_TRUE(dispatch->waitForUpdate(std::chrono::seconds(60)));

  const std::string next = company + "Tellurion/2.2.0/";
  EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
  EXPECT_FALSE(fs::exists(zip));
  const std::string plugins = updatetest::homeFolder() + "/.mozilla/plugins/";
  EXPECT_EQ(fs::read_symlink(plugins + "npTellurion.so"), next + "npTellurion.so");
  EXPECT_EQ(fs::read_symlink(plugins + "npDXQplugin.so"), company + "DXQplugin/2.2.0/npDXQplugin.so");
  for (const char* browser : {"chromium", "google-chrome"}) {
    SCOPED_TRACE(browser);
    std::ifstream in(updatetest::configFolder() + "/" + browser +
                     "/NativeMessagingHosts/com.vantreo.tellurion.hostapp.json");
    Json::Value manifest;
    Json::CharReaderBuilder reader;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(reader, in, &manifest, &errors)) << errors;
    EXPECT_EQ(manifest["path"].asString(), next + "KVTAHostApp");
  }

  auto updated = std::make_shared<TLBrokerUtility>(next + "lib", next);
  EXPECT_EQ(updated->cleanup(), 0);
  EXPECT_FALSE(fs::exists(running));
  EXPECT_TRUE(fs::exists(next + "npTellurion.so"));
}

}  // namespace
