// The programs that run from a version folder (the host program, the call object's plug-in, the
// content-sharing plug-in) and those that remove or replace version folders (the broker's update
// and clean-up): every user holds its folder's in-use lock for as long as it runs, and a ".inuse"
// that is no plain file blocks no update or clean-up. The real programs on real folders; the
// plug-ins in the test browser, run as a program of its own; a plug-in library loaded with no
// object, on each kind of file system.
#include "BrokerFixture.h"
#include "ChildProcess.h"
#include "FileSystems.h"
#include "HostProcess.h"
#include "PageRunner.h"
#include "UniqueFd.h"
#include "VersionFolderLock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brokertest;
using tl::VersionFolderLock;

namespace {

// True when process `pid` holds a flock on the file at `path`. Read from the kernel's table of
// locks: asking takes nothing, so it never makes the program's own attempt fail.
bool holdsFlock(int pid, const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return false;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, owner, device;
    fields >> number >> kind >> advisory >> access >> owner >> device;
    if (kind != "FLOCK" || owner != std::to_string(pid)) continue;
    // "<major>:<minor>:<inode>"
    if (device.substr(device.rfind(':') + 1) == std::to_string(file.st_ino)) return true;
  }
  return false;
}

// The test browser on `page` with `library`, its per-user folders in `dataHome`, no display, its
// streams nowhere until the caller says otherwise; killed with its object.
tl::platform::ChildProcess::Options browserOptions(const std::string& library, const std::string& page,
                                                   const std::string& dataHome) {
  tl::platform::ChildProcess::Options options;
  options.argv = {tltest::binPath("tl_plugin_browser"), "--plugin", library, "--seconds", "150", page};
  options.input = tl::platform::ChildProcess::Stream::null();
  options.output = tl::platform::ChildProcess::Stream::null();
  options.error = tl::platform::ChildProcess::Stream::null();
  options.extraEnvironment = {"XDG_DATA_HOME=" + dataHome, "XDG_RUNTIME_DIR=" + dataHome, "DISPLAY="};
  options.killOnDestroy = true;
  return options;
}

enum class User { Host, CallObject, SharingPlugin, CallObjectThroughLink };

// One user started from `folder`: the host program copied there with its call side, or a plug-in
// library copied there and embedded by a page in the test browser. Ended (killed) with the object.
class RunningUser {
 public:
  RunningUser(User user, const std::string& folder, const std::string& dataHome) {
    fs::create_directories(folder);
    if (user == User::Host) {
      for (const char* file : {"KVTAHostApp", "libKVTAHostAppCallSide.so"}) {
        fs::copy_file(tltest::binPath(file), folder + "/" + file, fs::copy_options::overwrite_existing);
      }
      const std::string program = folder + "/KVTAHostApp";
      mHost = std::make_unique<hosttest::HostProcess>(program, program, dataHome);
      mPid = mHost->pid();
      return;
    }
    const bool callObject = user != User::SharingPlugin;
    std::string library = folder + (callObject ? "/npTellurion.so" : "/npDXQplugin.so");
    fs::copy_file(tltest::binPath(callObject ? "npTellurion.so" : "npDXQplugin.so"), library,
                  fs::copy_options::overwrite_existing);
    if (user == User::CallObjectThroughLink) {
      // As a browser loads it: through the registration's link in the browser's plug-in folder.
      const std::string plugins = dataHome + "/mozilla-plugins";
      fs::create_directories(plugins);
      fs::remove(plugins + "/npTellurion.so");
      fs::create_symlink(library, plugins + "/npTellurion.so");
      library = plugins + "/npTellurion.so";
    }
    const std::string page = dataHome + "/page.js";
    std::ofstream(page) << "embed(\"" << (callObject ? "application/x-tellurion" : "application/x-dxqplugin")
                        << "\", {room: \"r\"}, {});\nsetTimeout(function () { exit(0); }, 120000);\n";
    int error = 0;
    mBrowser = tl::platform::ChildProcess::start(browserOptions(library, page, dataHome), error);
    EXPECT_TRUE(mBrowser) << "cannot start the test browser: error " << error;
    if (mBrowser) mPid = mBrowser->pid();
  }

  int pid() const { return mPid; }
  void end() {
    mHost.reset();  // its input closed: the host ends
    if (mBrowser) {
      mBrowser->kill(SIGKILL);
      (void)mBrowser->wait();
      mBrowser.reset();
    }
  }

 private:
  std::unique_ptr<hosttest::HostProcess> mHost;
  std::optional<tl::platform::ChildProcess> mBrowser;
  int mPid = -1;
};

// Fails if a program that runs from a version folder does not hold its in-use lock while it
// runs (also a call object loaded through the registration's link, which locked the folder of
// the link): the host program and the content-sharing plug-in took none, so a clean-up or an update
// took their folder away under them (the host loads its call side from it later). While each
// runs, its lock excludes the broker's and the clean-up's: the clean-up leaves an older version
// in use (1022), an update leaves a version folder in use as it is (1016), and the content-sharing
// plug-in's folder too (1019); once it has ended, they go ahead.
TEST_F(BrokerTest, EveryProgramRunningFromAVersionFolderHoldsItsLock) {
  enum class Actor { Cleanup, Update, UpdateWithSharing };
  struct Case {
    const char* name;
    User user;
    std::string folder;  // below the company folder
    Actor actor;
  };
  const std::vector<Case> cases = {
      {"host program, an older version", User::Host, "Tellurion/2.0.0", Actor::Cleanup},
      {"call object, an older version", User::CallObject, "Tellurion/2.0.0", Actor::Cleanup},
      {"host program, the version updated", User::Host, "Tellurion/2.2.0", Actor::Update},
      {"call object, the version updated", User::CallObject, "Tellurion/2.2.0", Actor::Update},
      {"call object through the plug-in link", User::CallObjectThroughLink, "Tellurion/2.0.0", Actor::Cleanup},
      {"content-sharing plug-in", User::SharingPlugin, "DXQplugin/2.2.0", Actor::UpdateWithSharing},
  };
  // The running version stays in use throughout, as its plug-in holds it: a call object started
  // from a newer version removes the older ones it can lock.
  VersionFolderLock runningInUse;
  int error = 0;
  ASSERT_EQ(runningInUse.tryAcquire(running, VersionFolderLock::Mode::Shared, error), VersionFolderLock::Result::Acquired);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = company + "/" + c.folder;
    writeFile(folder + "/npTellurion.so", "installed plug-in");
    writeFile(folder + "/res/file", "installed");
    RunningUser user(c.user, folder, root);
    ASSERT_TRUE(tltest::waitUntil([&] { return holdsFlock(user.pid(), folder + "/.inuse"); }));
    VersionFolderLock exclusive;
    EXPECT_EQ(exclusive.tryAcquire(folder, VersionFolderLock::Mode::Exclusive, error), VersionFolderLock::Result::InUse);

    const std::string newFile = c.actor == Actor::UpdateWithSharing ? "npDXQplugin.so" : "npTellurion.so";
    auto act = [&]() {
      if (c.actor == Actor::Cleanup) return cleanup(running + "npTellurion.so").exitStatus;
      writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"DXQplugin/npDXQplugin.so", "new plug-in"}});
      return update().exitStatus;
    };
    const int refused = c.actor == Actor::Cleanup  ? kStatusCleanup
                        : c.actor == Actor::Update ? 1016 & 0xFF
                                                   : 1019 & 0xFF;
    EXPECT_EQ(act(), refused);
    EXPECT_EQ(tltest::readFile(folder + "/res/file"), "installed");
    EXPECT_TRUE(holdsFlock(user.pid(), folder + "/.inuse"));

    user.end();
    EXPECT_EQ(exclusive.tryAcquire(folder, VersionFolderLock::Mode::Exclusive, error), VersionFolderLock::Result::Acquired);
    exclusive.release();
    EXPECT_EQ(act(), 0);
    if (c.actor == Actor::Cleanup) {
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_EQ(tltest::readFile(folder + "/" + newFile), "new plug-in");
      EXPECT_FALSE(fs::exists(folder + "/res/file"));
    }
    fs::remove_all(folder);
    fs::remove_all(next);
    fs::remove_all(company + "/DXQplugin");
  }
}

// A page in the test browser, run as a program of its own, that the test drives: the page prints
// a line when it reaches a stage and waits there for the test's next line (readLine()), so the
// test acts while the browser is known to be at that stage. Killed when the object goes.
class DrivenPage {
 public:
  DrivenPage(const std::string& library, const std::string& script, const std::string& dataHome) {
    const std::string page = dataHome + "/driven-page.js";
    std::ofstream(page) << script;
    tl::platform::UniqueFd pageIn;
    tl::platform::UniqueFd pageOut;
    if (!tl::platform::UniqueFd::makePipe(pageIn, mIn) || !tl::platform::UniqueFd::makePipe(mOut, pageOut)) {
      ADD_FAILURE() << "cannot make the pipes: " << std::strerror(errno);
      return;
    }
    tl::platform::ChildProcess::Options options = browserOptions(library, page, dataHome);
    options.input = tl::platform::ChildProcess::Stream::descriptor(pageIn.get());
    options.output = tl::platform::ChildProcess::Stream::descriptor(pageOut.get());
    int error = 0;
    mBrowser = tl::platform::ChildProcess::start(options, error);
    EXPECT_TRUE(mBrowser) << "cannot start the test browser: error " << error;
  }

  int pid() const { return mBrowser ? mBrowser->pid() : -1; }
  // The page's next line; empty when its output ended (the browser is gone) or nothing came
  // within a limit far beyond any stage's time (a page that hangs).
  std::string nextLine() { return tltest::readLine(mOut.get(), mPending, tltest::kChildStartLimit).value_or(""); }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(mIn.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Its exit status once it ended; -1 when it did not exit by itself.
  int finish() {
    if (!mBrowser) return -1;
    const tl::platform::ChildProcess::Outcome outcome = mBrowser->wait();
    mBrowser.reset();
    return outcome.kind == tl::platform::ChildProcess::Outcome::Kind::Exited ? outcome.exitCode : -1;
  }

 private:
  tl::platform::UniqueFd mIn;
  tl::platform::UniqueFd mOut;
  std::string mPending;
  std::optional<tl::platform::ChildProcess> mBrowser;
};

// The page of the loaded-library test: loads the library and waits; then, each time it is told
// "object", makes an element, prints "started" once it runs ("failed <code>" when it cannot),
// removes it and waits again, the library still loaded; "end" ends it.
std::string drivenPluginPage(const std::string& mime, bool callObject) {
  std::string script = "var mime = \"" + mime + "\";\n" + R"JS(
load(mime);
console.log("loaded");
function next() {
  if (readLine() !== "object") { exit(0); return; }
  var el = embed(mime, {room: "r"}, {});
  function removeIt() {
    setTimeout(function () { remove(el); console.log("removed"); next(); }, 0);
  }
)JS";
  if (callObject) {
    // Running means the second stage bound the call client, with the SDK from its folder's lib/.
    script += R"JS(
  el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
  el.addEventListener("onPluginFail", function (code) { console.log("failed " + code); exit(1); });
  el.addEventListener("ControlPluginInited", function () { console.log("started"); removeIt(); });
)JS";
  } else {
    script += R"JS(
  console.log(el.version ? "started" : "failed");
  removeIt();
)JS";
  }
  return script + "}\nnext();\n";
}

enum class Remover { Cleanup, UpdateWithSharing };
struct LoadedCase {
  const char* name;
  const char* libraryFile;
  const char* mime;
  std::string folder;  // below the company folder
  Remover remover;
};

class LoadedPluginTest : public BrokerOnFileSystemTest {
 protected:
  // One library in a browser of its own, its folder freshly installed.
  void holdsItsFolderWhileLoaded(const LoadedCase& c) {
    const bool callObject = c.remover == Remover::Cleanup;
    const std::string folder = company + "/" + c.folder;
    const std::string library = folder + "/" + c.libraryFile;
    fs::create_directories(folder + "/lib");
    fs::copy_file(tltest::binPath(c.libraryFile), library);
    fs::copy_file(tltest::binPath("lib/libQENSdk.so"), folder + "/lib/libQENSdk.so");
    writeFile(folder + "/res/file", "installed");
    std::vector<std::string> installed = listTree(folder);
    installed.insert(installed.begin(), VersionFolderLock::kLockFileName);
    auto remove = [&]() {
      if (c.remover == Remover::Cleanup) return cleanup(running + "npTellurion.so");
      writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"DXQplugin/npDXQplugin.so", "new plug-in"}});
      return update();
    };
    const int refused = c.remover == Remover::Cleanup ? kStatusCleanup : 1019 & 0xFF;

    DrivenPage page(library, drivenPluginPage(c.mime, callObject), root);
    // Loaded with no object yet, then with its object removed.
    for (const char* stage : {"loaded", "removed"}) {
      SCOPED_TRACE(stage);
      ASSERT_EQ(page.nextLine(), stage);
      EXPECT_TRUE(holdsFlock(page.pid(), folder + "/.inuse"));
      const RunResult held = remove();
      EXPECT_EQ(held.exitStatus, refused) << held.output;
      ASSERT_TRUE(fs::is_directory(folder));
      EXPECT_EQ(listTree(folder), installed);
      EXPECT_EQ(tltest::readFile(folder + "/res/file"), "installed");
      page.send("object");
      // The next object runs from the folder.
      ASSERT_EQ(page.nextLine(), "started");
    }
    ASSERT_EQ(page.nextLine(), "removed");
    page.send("end");
    EXPECT_EQ(page.finish(), 0);

    // Without hard_remove the browser's files stay open for the file system until the kernel's
    // late release after its exit, and a removal meanwhile meets them as hidden files (a timing
    // the removers do not control): the folder's end is looked at where that cannot happen.
    if (GetParam() != FileSystem::FlaglessHiddenFiles) {
      const RunResult freed = remove();
      EXPECT_EQ(freed.exitStatus, 0) << freed.output;
      if (callObject) {
        EXPECT_FALSE(fs::exists(folder));
      } else {
        EXPECT_EQ(tltest::readFile(library), "new plug-in");
      }
    }
  }
};

// Fails if a plug-in library that a browser holds keeps its version folder in use only while one
// of its objects lives: the browser loads the library before its first object and keeps it after
// its last (between pages), and meanwhile a newer version's clean-up removed the call object's
// folder (on ext4 the next object then ran without its res/ and lib/, "Cannot mark ... in use";
// on FUSE without hard_remove the removal failed half way and left a ".retired-" folder; with
// hard_remove the browser could die of SIGBUS), and an update replaced the content-sharing
// plug-in's folder. The library loaded with no object yet, then with its object removed: the
// remover leaves the folder as it is (the clean-up 1022, the update 1019), and the next object
// starts from it; once the browser has ended, the remover goes ahead.
TEST_P(LoadedPluginTest, AFolderWhoseLibraryABrowserHoldsStaysWithoutAnObject) {
  const std::vector<LoadedCase> cases = {
      {"call object, an older version", "npTellurion.so", "application/x-tellurion", "Tellurion/2.0.0",
       Remover::Cleanup},
      {"content-sharing plug-in", "npDXQplugin.so", "application/x-dxqplugin", "DXQplugin/2.2.0",
       Remover::UpdateWithSharing},
  };
  // The running version stays in use throughout, as its plug-in holds it.
  VersionFolderLock runningInUse;
  int error = 0;
  ASSERT_EQ(runningInUse.tryAcquire(running, VersionFolderLock::Mode::Shared, error), VersionFolderLock::Result::Acquired);
  for (const LoadedCase& c : cases) {
    SCOPED_TRACE(c.name);
    holdsItsFolderWhileLoaded(c);
    // (What the file system still keeps goes with the mount.)
    std::error_code ignored;
    fs::remove_all(company + "/" + c.folder, ignored);
    fs::remove_all(next, ignored);
    fs::remove_all(company + "/DXQplugin", ignored);
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LoadedPluginTest,
                         ::testing::Values(FileSystem::Native, FileSystem::Flagless, FileSystem::FlaglessHiddenFiles),
                         fileSystemName);

// Fails if a ".inuse" that is no plain file blocks an update or a clean-up for good: as a link or
// a folder, in a version folder or in a staging folder left by a killed broker, every later update
// failed (1016, 1017) and the clean-up could not remove the version, until a person removed it.
// The broker and the clean-up remove it (never following a link) and make the file afresh.
TEST_F(BrokerTest, AnInUseEntryThatIsNoPlainFileBlocksNoUpdateOrCleanup) {
  const std::string outside = root + "/outside";
  writeFile(outside + "/keep", "the user's own file");
  enum class Kind { Link, Folder };
  struct Case {
    const char* name;
    std::string folder;  // below the product folder, where the ".inuse" is
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"link, in the version folder updated", "2.2.0", Kind::Link},
      {"folder, in the version folder updated", "2.2.0", Kind::Folder},
      {"link, in a staging folder left behind", "2.2.0.partial", Kind::Link},
      {"folder, in a staging folder left behind", "2.2.0.partial", Kind::Folder},
      {"link, in an older version", "2.0.0", Kind::Link},
      {"folder, in an older version", "2.0.0", Kind::Folder},
      {"link, in an older version's staging folder", "2.0.0.partial", Kind::Link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = company + "/Tellurion/" + c.folder;
    writeFile(folder + "/npTellurion.so", "installed plug-in");
    const std::string inUse = folder + "/.inuse";
    if (c.kind == Kind::Link) {
      fs::create_directory_symlink(outside, inUse);
    } else {
      writeFile(inUse + "/inside", "left over");
    }
    const bool older = c.folder.rfind("2.0.0", 0) == 0;

    if (older) {
      const RunResult r = cleanup(running + "npTellurion.so");
      EXPECT_EQ(r.exitStatus, 0) << r.output;
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    } else {
      writeZip(archive, {{"npTellurion.so", "new plug-in"}});
      const RunResult r = update();
      EXPECT_EQ(r.exitStatus, 0) << r.output;
      EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
      EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
    }
    EXPECT_EQ(listTree(outside), std::vector<std::string>{"keep"});
    EXPECT_EQ(tltest::readFile(outside + "/keep"), "the user's own file");
    fs::remove_all(folder);
    fs::remove_all(next);
  }
}

}  // namespace
