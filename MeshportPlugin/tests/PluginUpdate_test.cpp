// The call object's update road, driven by pages in the test browser (inside this process): the
// update decision, the download of a signed archive from a loopback HTTPS server through the
// browser's stream, its hand-off to the update launcher with the real broker and registration
// programs, and the clean-up of older versions at start.
#include "CallObjectPages.h"
#include "ChildProcess.h"
#include "PluginBrowser.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"
#include "UniqueFd.h"
#include "UpdateServer.h"
#include "VersionFolders.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using calltest::eventLines;

const char* const kRunning = "2.1.0";

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : mName(name) {
    const char* old = ::getenv(name);
    if (old) mOld = old;
    mHad = old != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (mHad) {
      ::setenv(mName, mOld.c_str(), 1);
    } else {
      ::unsetenv(mName);
    }
  }

 private:
  const char* mName;
  std::string mOld;
  bool mHad = false;
};

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The files a download leaves in `company` beside the archive and its signature: a file of its
// own that a failure or a rename did not take away.
std::vector<std::string> downloadLeftovers(const std::string& company) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("download.vz", 0) == 0 && name != "download.vz" && name != "download.vz.sig") names.push_back(name);
  }
  return names;
}

// The page helpers of the update tests:
//   updater(params)   embeds an update instance listening to the update events, which starts
//                     its second stage when ready; calls done(el) on the first of
//                     "onPluginFail" and "onPluginUpdate".
const char* const kHelpers = R"JS(
function updater(params, done) {
  var el = embed("application/x-tellurion", params, {});
  listen(el, ["downloadProgress", "downloadFail", "onPluginFail", "onPluginUpdate"]);
  var finished = false;
  function finish() { if (!finished) { finished = true; done(el); } }
  el.addEventListener("onPluginFail", finish);
  el.addEventListener("onPluginUpdate", finish);
  el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
  return el;
}
)JS";

// Before each page: an installation of the plug-in in a private company folder
// (<root>/Vantreo/Tellurion/2.1.0, its update key in res/), HOME and the configuration folder
// private too (registrations land there), and a folder served over HTTPS.
class PluginUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tltest::makeTempDir("plugin-update");
    dataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", root);
    home = std::make_unique<ScopedEnv>("HOME", root + "/home");
    config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", root + "/home/.config");
    company = root + "/Vantreo/";
    running = company + "Tellurion/" + kRunning + "/";
    fs::create_directories(running + "lib");
    fs::copy_file(fs::path(TL_BIN_DIR) / "npTellurion.so", running + "npTellurion.so");
    key = tltest::makeUpdateKey(root + "/keys");
    tltest::installUpdateKey(key, running);
    served = root + "/served/";
    fs::create_directories(served);
    server = std::make_unique<updatetest::HttpsServer>(served, root);
    ASSERT_TRUE(server->started());
  }
  void TearDown() override {
    server.reset();
    config.reset();
    home.reset();
    dataHome.reset();
    fs::remove_all(root);
  }

  // Runs `script` after the prelude of the call-object pages and the update helpers.
  calltest::PageRun runPage(const std::string& script, const std::string& url = "https://conference.example/room",
                            bool trustServer = true) {
    const std::string page = root + "/page.js";
    std::ofstream(page) << calltest::kPrelude << kHelpers << script;
    tlbrowser::Options options;
    options.pluginFiles = {running + "npTellurion.so"};
    options.url = url;
    options.seconds = 90;
    // Not trusted: the system's certificates, which do not know the test server.
    if (trustServer) options.caFile = server->caFile();
    if (!userAgent.empty()) options.userAgent = userAgent;
    std::ostringstream out, err;
    calltest::PageRun run;
    run.status = tlbrowser::runPage(options, page, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  // Starts the test browser program (a browser process of its own, as another browser of the user
  // would be) on `script` after the prelude and the update helpers; killed at the test's end.
  std::optional<tl::platform::ChildProcess> startBrowser(const std::string& script) {
    const std::string page = tltest::makeTempDir("plugin-update-page") + "/page.js";
    std::ofstream(page) << calltest::kPrelude << kHelpers << script;
    tl::platform::ChildProcess::Options options;
    options.argv = {std::string(TL_BIN_DIR) + "/tl_plugin_browser", "--plugin", running + "npTellurion.so",
                    "--ca-file", server->caFile(), "--url", "https://conference.example/room",
                    "--seconds", "120", page};
    options.input = tl::platform::ChildProcess::Stream::null();
    options.output = tl::platform::ChildProcess::Stream::null();
    options.error = tl::platform::ChildProcess::Stream::null();
    options.killOnDestroy = true;
    int error = 0;
    std::optional<tl::platform::ChildProcess> browser = tl::platform::ChildProcess::start(options, error);
    EXPECT_TRUE(browser) << "cannot start the test browser: " << std::strerror(error);
    return browser;
  }

  // A page whose update instance offers `version` from `archive` (a path on the server); it
  // exits once the instance has failed or updated.
  std::string updatePage(const std::string& archive, const std::string& version = "2.2.0") {
    return "updater({latestVersion: '" + version + "', latestVersionURL: '" + server->url(archive) +
           "', compatibleVersion: '" + version + "'}, function () { exit(0); });\n";
  }

  // Serves `content` as `name`, signed with `signer` for `version` unless null.
  void serve(const std::string& name, const std::string& content, const tltest::UpdateKey* signer,
             const std::string& version = "2.2.0") {
    writeFile(served + name, content);
    if (signer) tltest::signArchive(*signer, served + name, version);
  }

  std::string root, company, running, served;
  std::string userAgent;  // the browser's own when empty
  tltest::UpdateKey key;
  std::unique_ptr<ScopedEnv> dataHome, home, config;
  std::unique_ptr<updatetest::HttpsServer> server;
};

// Fails if the decision lets anything but the element offer a strictly newer version from an
// https:// address: an older or equal version, a name that is no version, a plain http://
// address (anyone on the path could then choose the archive), the page's switch, missing
// parameters, or parameters taken from the page's address (whoever links to the page writes
// those) made the plug-in download and install code. The address offers every update parameter,
// each of which would change some answer if it were taken ("update=false" the newer ones).
TEST_F(PluginUpdate, DecisionNeedsANewerVersionFromAnHttpsAddressOfTheElement) {
  const std::string https = "https://updates.example/u.vz";
  struct Case {
    const char* name;
    std::string params;  // the element's, as JavaScript object text
    bool needed;
  };
  const std::vector<Case> cases = {
      {"newer", "{latestVersion: '2.2.0', latestVersionURL: '" + https + "', compatibleVersion: '2.2.0'}", true},
      {"newer by number", "{latestVersion: '2.10.0', latestVersionURL: '" + https + "', compatibleVersion: '2.10.0'}", true},
      {"equal", "{latestVersion: '2.1.0', latestVersionURL: '" + https + "', compatibleVersion: '2.1.0'}", false},
      {"older", "{latestVersion: '2.0.9', latestVersionURL: '" + https + "', compatibleVersion: '2.0.9'}", false},
      {"no version number", "{latestVersion: '2.2.0-rc1', latestVersionURL: '" + https + "', compatibleVersion: '2.2.0-rc1'}", false},
      {"no address", "{latestVersion: '2.2.0', compatibleVersion: '2.2.0'}", false},
      {"empty version", "{latestVersion: '', latestVersionURL: '" + https + "'}", false},
      {"http address", "{latestVersion: '2.2.0', latestVersionURL: 'http://updates.example/u.vz', compatibleVersion: '2.2.0'}", false},
      {"switched off", "{latestVersion: '2.2.0', latestVersionURL: '" + https + "', compatibleVersion: '2.2.0', update: 'false'}", false},
      {"switch False", "{latestVersion: '2.2.0', latestVersionURL: '" + https + "', compatibleVersion: '2.2.0', update: 'False'}", true},
      {"switch 0", "{latestVersion: '2.2.0', latestVersionURL: '" + https + "', compatibleVersion: '2.2.0', update: '0'}", true},
      {"compatible archive over https", "{latestVersion: '2.2.0', latestVersionURL: '" + https + "', compatibleVersion: '2.0.0', compatibleVersionURL: '" + https + "'}", true},
      {"compatible archive over http", "{latestVersion: '2.2.0', latestVersionURL: '" + https + "', compatibleVersion: '2.0.0', compatibleVersionURL: 'http://updates.example/c.vz'}", false},
      {"compatible archive without address", "{latestVersion: '2.2.0', latestVersionURL: '" + https + "'}", false},
      {"update parameters only in the address", "{room: 'r'}", false},
      {"address only in the address", "{latestVersion: '2.2.0', compatibleVersion: '2.2.0'}", false},
      {"version only in the address", "{latestVersionURL: '" + https + "', compatibleVersion: '2.2.0'}", false},
      {"compatible version only in the address", "{latestVersion: '2.2.0', latestVersionURL: '" + https + "', compatibleVersionURL: 'http://updates.example/c.vz'}", false},
  };
  std::string script = "var cases = [\n";
  for (const Case& c : cases) script += "  ['" + std::string(c.name) + "', " + c.params + "],\n";
  script += R"JS(];
var i = 0;
function next() {
  if (i >= cases.length) { exit(0); return; }
  var c = cases[i++];
  var el = embed("application/x-tellurion", c[1], {});
  el.addEventListener("onPluginReady", function () {
    log(c[0] + ": " + el.needsUpdate());
    setTimeout(function () { remove(el); next(); }, 0);
  });
}
next();
)JS";
  const calltest::PageRun run = runPage(
      script, "https://conference.example/room?latestVersion=2.2.0&latestVersionURL=" + https +
                  "&compatibleVersion=2.2.0&compatibleVersionURL=" + https + "&update=false");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(calltest::hasLine(run.out, std::string(c.name) + ": " + (c.needed ? "true" : "false")))
        << run.out;
  }
}

// The "onPluginFail" events of a page's output, as "<code>" strings in order.
std::vector<std::string> failCodes(const std::string& out) {
  std::vector<std::string> codes;
  for (const std::string& line : eventLines(out)) {
    const std::string prefix = "event onPluginFail [";
    if (line.rfind(prefix, 0) == 0) codes.push_back(line.substr(prefix.size(), 4));
  }
  return codes;
}

// Fails if the archive reaches "download.vz" other than byte for byte as the server sent it, if
// progress is repeated, goes back or never reaches 100, or if a failed installation (here the
// broker refuses an archive that is no ZIP, its own code 1017) reaches the page as nothing.
TEST_F(PluginUpdate, DownloadSavesTheExactBytesWithProgressAndReportsTheBrokersFailure) {
  fs::copy_file(BROKER_PATH, running + "lib/TellurionBrokerProcess");
  const std::string archive = tltest::randomBytes(3u << 20);
  serve("update.vz", archive, &key);

  const calltest::PageRun run = runPage(updatePage("update.vz"));

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tltest::readFile(company + "download.vz"), archive);
  int last = -1;
  int progressEvents = 0;
  for (const std::string& line : eventLines(run.out)) {
    const std::string prefix = "event downloadProgress [";
    if (line.rfind(prefix, 0) != 0) continue;
    const int percent = std::atoi(line.c_str() + prefix.size());
    EXPECT_GT(percent, last) << line;
    last = percent;
    ++progressEvents;
  }
  EXPECT_EQ(last, 100);
  EXPECT_GT(progressEvents, 10);
  const std::vector<std::string> events = eventLines(run.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().rfind("event onPluginFail [1014,", 0), 0u) << run.out;
  EXPECT_NE(events.back().find("1017"), std::string::npos) << run.out;
}

// Fails if a download writes into the file at "download.vz" instead of replacing it: a broker
// still unpacking an earlier archive, which holds that file open, read the new download's bytes
// in the middle of its own. Here a descriptor holds the earlier archive while a page downloads a
// new one: the held file keeps its bytes, the name leads to the new archive whole, and no file of
// the download's own stays beside it.
TEST_F(PluginUpdate, ADownloadReplacesTheArchiveThatABrokerHoldsWithoutChangingIt) {
  const std::string earlier = tltest::randomBytes(300000);
  writeFile(company + "download.vz", earlier);
  const tl::platform::UniqueFd held(::open((company + "download.vz").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid()) << std::strerror(errno);
  const std::string archive = tltest::randomBytes(200000);
  serve("update.vz", archive, &key);

  const calltest::PageRun run = runPage(updatePage("update.vz"));

  ASSERT_EQ(run.status, 0) << run.err;
  // No broker in this installation: the launcher's own failure follows the hand-off.
  EXPECT_EQ(failCodes(run.out), std::vector<std::string>{"1012"}) << run.out;
  EXPECT_TRUE(tltest::readFile(company + "download.vz") == archive);
  std::string heldBytes(earlier.size() + 1, '\0');
  const ssize_t got = ::pread(held.get(), heldBytes.data(), heldBytes.size(), 0);
  ASSERT_GE(got, 0) << std::strerror(errno);
  heldBytes.resize(static_cast<std::size_t>(got));
  EXPECT_TRUE(heldBytes == earlier) << "the held archive now holds " << got << " bytes";
  EXPECT_EQ(downloadLeftovers(company), std::vector<std::string>{});
}

// Fails if a download whose browser is killed part-way leaves its file for good: nothing removed
// the download's own files, so every browser crash during a download kept up to an archive's size
// on the disk. Browsers of their own download from a server that stalls after the archive's first
// bytes; three are killed (SIGKILL) part-way, and a fourth goes on downloading. The plug-in's next
// start (a page in this process) removes the three files and leaves the one under way as it is;
// once its browser is killed too, the start after that removes it.
TEST_F(PluginUpdate, ADownloadKilledPartWayLeavesNothingPastThePluginsNextStart) {
  updatetest::HttpsServer::Routes routes;
  routes.stalled = {"/stalled.vz"};
  server.reset();
  server = std::make_unique<updatetest::HttpsServer>(served, root, routes);
  ASSERT_TRUE(server->started());
  const std::string downloading = updatePage("stalled.vz");
  // Starts a browser whose download is under way once a new file of its own is there; answers
  // that file's name.
  const auto startDownload = [&](std::optional<tl::platform::ChildProcess>& browser) {
    const std::vector<std::string> before = downloadLeftovers(company);
    browser = startBrowser(downloading);
    std::string name;
    EXPECT_TRUE(tltest::waitUntil([&] {
      for (const std::string& left : downloadLeftovers(company)) {
        if (std::find(before.begin(), before.end(), left) == before.end()) name = left;
      }
      return !name.empty();
    }));
    return name;
  };
  const std::string pluginStart = R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
el.addEventListener("onPluginReady", function () { exit(0); });
)JS";

  std::vector<std::string> killed;
  for (int i = 0; i < 3; ++i) {
    std::optional<tl::platform::ChildProcess> browser;
    killed.push_back(startDownload(browser));
    ASSERT_TRUE(browser);
    ASSERT_FALSE(killed.back().empty());
    browser->kill(SIGKILL);
    (void)browser->wait();
  }
  std::optional<tl::platform::ChildProcess> underWay;
  const std::string held = startDownload(underWay);
  ASSERT_TRUE(underWay);
  ASSERT_FALSE(held.empty());
  struct stat heldBefore {};
  ASSERT_EQ(::stat((company + held).c_str(), &heldBefore), 0) << std::strerror(errno);

  calltest::PageRun run = runPage(pluginStart);

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(downloadLeftovers(company), std::vector<std::string>{held});
  struct stat heldAfter {};
  ASSERT_EQ(::stat((company + held).c_str(), &heldAfter), 0) << std::strerror(errno);
  EXPECT_EQ(heldAfter.st_ino, heldBefore.st_ino);
  const std::string logs = calltest::tlLogs(company);
  for (const std::string& name : killed) {
    EXPECT_NE(logs.find("]\tRemoved the unfinished download " + company + name + "\n"), std::string::npos) << logs;
  }

  underWay->kill(SIGKILL);
  (void)underWay->wait();
  run = runPage(pluginStart);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(downloadLeftovers(company), std::vector<std::string>{});
}

// Fails if the plug-in hands on an archive that is not signed with its installation's update
// key: any page could have had code installed from any address. The refused archive (and one of
// an earlier run) is gone, nothing reaches the launcher, and the page hears 1011. A signature of
// the whole archive instead of its digest is refused too, so that the two forms never pass for
// each other. The signature binds the version the archive is offered as: an old, genuinely signed
// archive offered as a newer version (or signed in the older form, its digest alone) would be
// installed as that version and remove the real ones.
TEST_F(PluginUpdate, OnlyAnArchiveSignedWithTheUpdateKeyIsHandedOn) {
  const tltest::UpdateKey otherKey = tltest::makeUpdateKey(root + "/other-keys");
  const std::string archive = tltest::randomBytes(200000);
  serve("good.vz", archive, &key);
  serve("unsigned.vz", archive, nullptr);
  serve("other-archive.vz", archive, nullptr);
  serve("another.vz", archive + "x", &key);
  fs::copy_file(served + "another.vz.sig", served + "other-archive.vz.sig");
  serve("other-key.vz", archive, &otherKey);
  serve("truncated.vz", archive, &key);
  fs::resize_file(served + "truncated.vz", archive.size() - 100);
  serve("whole.vz", archive, nullptr);
  tltest::signWholeArchive(key, served + "whole.vz");
  serve("digest-only.vz", archive, &key, "");
  struct Case {
    const char* name;
    const char* served;
    bool removeKey;
    bool handedOn;
    const char* offered = "2.2.0";
  };
  const std::vector<Case> cases = {
      {"signed", "good.vz", false, true},
      {"no signature", "unsigned.vz", false, false},
      {"signature of another archive", "other-archive.vz", false, false},
      {"another key", "other-key.vz", false, false},
      {"archive truncated", "truncated.vz", false, false},
      {"signature of the whole archive, not its digest", "whole.vz", false, false},
      {"no key installed", "good.vz", true, false},
      {"signed for 2.2.0, offered as 99.0", "good.vz", false, false, "99.0"},
      {"signed for 2.2.0, offered as 2.2.0.1", "good.vz", false, false, "2.2.0.1"},
      {"signature of the digest alone, without the version", "digest-only.vz", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(company + "download.vz", "an earlier run's archive");
    if (c.removeKey) fs::remove(running + "res/update-key.pem");

    const calltest::PageRun run = runPage(updatePage(c.served, c.offered));

    ASSERT_EQ(run.status, 0) << run.err;
    if (c.handedOn) {
      EXPECT_EQ(tltest::readFile(company + "download.vz"), archive);
      // No broker in this installation: the launcher's own failure follows the hand-off.
      EXPECT_EQ(failCodes(run.out), std::vector<std::string>{"1012"}) << run.out;
    } else {
      EXPECT_FALSE(fs::exists(company + "download.vz"));
      EXPECT_FALSE(fs::exists(company + "download.vz.sig"));
      EXPECT_EQ(downloadLeftovers(company), std::vector<std::string>{});
      EXPECT_EQ(failCodes(run.out), std::vector<std::string>{"1011"}) << run.out;
      EXPECT_NE(run.out.find("event downloadFail [\"The update from location = " + server->url(c.served) +
                             " is not signed with the update key: "),
                std::string::npos)
          << run.out;
    }
    tltest::installUpdateKey(key, running);
  }
}

// Fails if a download that fails is not reported as 1011, or if the failed instance keeps
// "TellurionMutex", so that the next instance of the page is refused with 1023.
TEST_F(PluginUpdate, FailedDownloadIs1011AndReleasesTheMutex) {
  const calltest::PageRun run = runPage(R"JS(
updater({latestVersion: "2.2.0", latestVersionURL: ")JS" + server->url("missing.vz") +
                                        R"JS(", compatibleVersion: "2.2.0"}, function () {
  var second = updater({latestVersion: "2.1.0"}, function () {});
  setTimeout(function () { log("done"); exit(0); }, 1000);
});
)JS");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(failCodes(run.out), std::vector<std::string>{"1011"}) << run.out;
  EXPECT_TRUE(calltest::hasLine(run.out, "event downloadFail [\"Failed to download the update from location = " +
                                             server->url("missing.vz") + "\"]"))
      << run.out;
}

// Fails if the archive is taken from a server the browser cannot verify: the address must be
// https:// so that the browser checks who serves the archive.
TEST_F(PluginUpdate, ArchiveFromAnUnverifiedServerIs1011) {
  serve("update.vz", tltest::randomBytes(1000), &key);
  const calltest::PageRun run = runPage(updatePage("update.vz"), "https://conference.example/room",
                                        /*trustServer=*/false);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(failCodes(run.out), std::vector<std::string>{"1011"}) << run.out;
  EXPECT_FALSE(fs::exists(company + "download.vz"));
}

// Fails if an archive that cannot be saved whole is handed on or reported as saved, or leaves a
// part of itself behind: a "download.vz" that cannot be opened (a folder holds its name), and one
// whose data does not fit on the company folder's file system (a small tmpfs mounted there, with
// the installation copied in), must each end in 1010 with no file of the download left. One that
// cannot be opened is logged as such, with the place it should have gone to.
TEST_F(PluginUpdate, ArchiveThatCannotBeSavedIs1010) {
  serve("update.vz", tltest::randomBytes(100000), &key);
  const std::string saved = root + "/company-before-mount";
  // Unmounted however the test ends, before the fixture removes the folder under it.
  struct Mount {
    std::string at;
    bool mounted = false;
    ~Mount() {
      if (mounted) {
        EXPECT_EQ(::umount2(at.c_str(), MNT_DETACH), 0) << std::strerror(errno);
      }
    }
  } mount{company};
  // Mounts a tmpfs on the company folder with the installation in it and 32 KiB of room left
  // (less than the archive); false when this process may not mount.
  auto fillCompanyFolder = [&] {
    fs::copy(company, saved, fs::copy_options::recursive);
    // No size at first: a sanitized build's installation alone is larger than any fixed one; the
    // room is cut to what the copy uses below.
    if (::mount("tmpfs", company.c_str(), "tmpfs", 0, "mode=0700") != 0) return false;
    mount.mounted = true;
    fs::copy(saved, company, fs::copy_options::recursive);
    struct statvfs st {};
    EXPECT_EQ(::statvfs(company.c_str(), &st), 0);
    const std::uint64_t used = (st.f_blocks - st.f_bfree) * st.f_frsize;
    const std::string size = "size=" + std::to_string(used + (32u << 10));
    EXPECT_EQ(::mount("tmpfs", company.c_str(), "tmpfs", MS_REMOUNT, size.c_str()), 0) << std::strerror(errno);
    return true;
  };
  struct Case {
    const char* name;
    std::function<bool()> prepare;  // false: the case cannot be set up here
    bool cannotOpen;
  };
  const std::vector<Case> cases = {
      {"download.vz is a folder",
       [&] {
         writeFile(company + "download.vz/inside", "x");
         return true;
       },
       true},
      {"the company folder's file system is full", fillCompanyFolder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.prepare()) {
      std::printf("note: skipped, as this process cannot mount a tmpfs: %s\n", std::strerror(errno));
      continue;
    }
    const calltest::PageRun run = runPage(updatePage("update.vz"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(failCodes(run.out), std::vector<std::string>{"1010"}) << run.out;
    const std::string logs = calltest::tlLogs(company);
    const size_t error = logs.find("]\tError: 1010 --PLUGIN_CANT_SAVE_UPDATEVZ\n");
    const size_t unable = logs.find("]\tUnable to open stream = " + company + "download.vz\n");
    if (c.cannotOpen) {
      EXPECT_NE(error, std::string::npos) << logs;
      EXPECT_NE(unable, std::string::npos) << logs;
      EXPECT_LT(error, unable) << logs;
    } else {
      EXPECT_EQ(unable, std::string::npos) << logs;
      EXPECT_FALSE(fs::exists(company + "download.vz"));
    }
    EXPECT_EQ(downloadLeftovers(company), std::vector<std::string>{});
    fs::remove_all(company + "download.vz");
    for (const auto& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
    }
  }
}

// Fails if a server can make the update download fill the disk or the memory: an archive that
// announces far more than an update can be (1 TiB), and a signature far longer than a signature,
// with its length announced (1 GiB) or not. Each must end the transfer as soon as it shows, reach
// the page as 1011 and leave no download behind; the server gets to send little more than what
// the browser and the kernel hold on the way, and the memory of the browser's process stays
// small. (An archive whose body never ends crosses the archive's 4 GiB only after minutes on a
// loaded machine: the counter that ends it is the one the announced length meets here, and
// BrowserStreamHandler_test crosses it with a limit of its own.)
TEST_F(PluginUpdate, OversizedDownloadsEndAt1011WithDiskAndMemoryBounded) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // What the browser and the kernel hold on the way: the browser's queue, socket buffers.
  constexpr std::uint64_t kInFlight = 64 * kMiB;
  updatetest::HttpsServer::Routes routes;
  routes.endless = {{"/declared.vz", std::uint64_t{1} << 40},
                    {"/long-signature.vz.sig", std::uint64_t{1} << 30},
                    {"/endless-signature.vz.sig", 0}};
  server.reset();
  server = std::make_unique<updatetest::HttpsServer>(served, root, routes);
  ASSERT_TRUE(server->started());
  serve("long-signature.vz", tltest::randomBytes(100000), nullptr);
  serve("endless-signature.vz", tltest::randomBytes(100000), nullptr);
  struct Case {
    const char* name;
    const char* archive;
    const char* endless;
    std::uint64_t mostSent;
  };
  const std::vector<Case> cases = {
      {"archive announcing 1 TiB", "declared.vz", "/declared.vz", kInFlight},
      {"signature announcing 1 GiB", "long-signature.vz", "/long-signature.vz.sig", kInFlight},
      {"endless signature", "endless-signature.vz", "/endless-signature.vz.sig", kInFlight},
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under a sanitizer freed memory (with its shadow) stays resident.
  constexpr bool kSanitized = true;
#else
  constexpr bool kSanitized = false;
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const calltest::PageRun run = runPage(updatePage(c.archive));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(failCodes(run.out), std::vector<std::string>{"1011"}) << run.out;
    EXPECT_FALSE(fs::exists(company + "download.vz"));
    EXPECT_FALSE(fs::exists(company + "download.vz.sig"));
    EXPECT_EQ(downloadLeftovers(company), std::vector<std::string>{});
    EXPECT_LE(server->sent(c.endless), c.mostSent);
  }
  struct rusage usage {};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  if (!kSanitized) {
    EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, 512 * kMiB);
  }
}

// Fails if an update does not go the whole way from a page: the signed archive downloaded over
// HTTPS through the browser, the real broker installing the new version folder and moving the
// sharing plug-in into its own folder, the registration programs linking both plug-ins and
// installing the host manifest under the user's folders, and "ononPluginUpdate" on the page.
TEST_F(PluginUpdate, EndToEndUpdateFromAPage) {
  for (const char* program : {BROKER_PATH, REGISTER_PLUGIN_PATH, REGISTER_HOST_PATH}) {
    fs::copy_file(program, running + "lib/" + fs::path(program).filename().string());
  }
  const std::string staging = root + "/staging/";
  fs::create_directories(staging + "lib");
  fs::create_directories(staging + "DXQplugin");
  fs::copy_file(fs::path(TL_BIN_DIR) / "npTellurion.so", staging + "npTellurion.so");
  fs::copy_file(fs::path(TL_BIN_DIR) / "npDXQplugin.so", staging + "DXQplugin/npDXQplugin.so");
  for (const char* program : {BROKER_PATH, REGISTER_PLUGIN_PATH, REGISTER_HOST_PATH}) {
    fs::copy_file(program, staging + "lib/" + fs::path(program).filename().string());
  }
  tltest::installUpdateKey(key, staging);
  writeFile(staging + "KVTAHostApp", "host program");
  writeFile(staging + "chromeNativeMessaging/com.vantreo.tellurion.hostapp-win.json",
            R"({"name": "com.vantreo.tellurion.hostapp", "path": "../KVTAHostApp", "type": "stdio",
                "allowed_origins": ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]})");
  // The fastest deflate: at zip's default level the plug-ins' 60 MB took most of the case's time
  // (3.3 of 5.3 s of processor time), which a loaded machine stretched past the case's limit.
  ASSERT_EQ(tltest::runProgram({"zip", "-q", "-1", "-r", served + "update.vz", "."}, staging, 2).exitStatus, 0);
  tltest::signArchive(key, served + "update.vz", "2.2.0");

  const calltest::PageRun run = runPage(updatePage("update.vz"));

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(calltest::hasLine(run.out, "event onPluginUpdate []")) << run.out;
  EXPECT_TRUE(failCodes(run.out).empty()) << run.out;
  const std::string next = company + "Tellurion/2.2.0/";
  EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), tltest::readFile(staging + "npTellurion.so"));
  EXPECT_TRUE(fs::exists(next + "res/update-key.pem"));
  EXPECT_EQ(tltest::readFile(company + "DXQplugin/2.2.0/npDXQplugin.so"),
            tltest::readFile(staging + "DXQplugin/npDXQplugin.so"));
  EXPECT_FALSE(fs::exists(company + "download.vz"));
  EXPECT_FALSE(fs::exists(company + "download.vz.sig"));
  const std::string plugins = root + "/home/.mozilla/plugins/";
  EXPECT_EQ(fs::read_symlink(plugins + "npTellurion.so"), next + "npTellurion.so");
  EXPECT_EQ(fs::read_symlink(plugins + "npDXQplugin.so"), company + "DXQplugin/2.2.0/npDXQplugin.so");
  EXPECT_TRUE(fs::exists(root + "/home/.config/chromium/NativeMessagingHosts/com.vantreo.tellurion.hostapp.json"));
}

// Fails if the plug-in's clean-up at start removes anything but an older version that no loaded
// plug-in holds: it removed every other folder holding the plug-in file, newer versions (an
// update installed beside this one) and versions other browsers still run from included, and
// a link would have taken the deletion outside the installation.
TEST_F(PluginUpdate, CleanupAtStartRemovesOnlyOlderVersionsNotInUse) {
  const std::string product = company + "Tellurion/";
  const std::string outside = root + "/elsewhere/";
  using tltest::VersionKind;
  const std::vector<tltest::VersionFolder> cases = {
      {"2.0.0", VersionKind::Plain, true},
      {"2.2.0", VersionKind::Plain, false},
      {"1.9.0", VersionKind::InUse, false},
      {"1.8.0", VersionKind::Link, false},
      {"old", VersionKind::Plain, false},
  };
  const tltest::VersionFolders folders(product, cases, outside);

  const calltest::PageRun run = runPage(R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
el.addEventListener("onPluginReady", function () { exit(0); });
)JS");

  ASSERT_EQ(run.status, 0) << run.err;
  for (const tltest::VersionFolder& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(product + c.name)), !c.removed);
  }
  EXPECT_TRUE(fs::exists(product + "2.2.0/npTellurion.so"));
  EXPECT_TRUE(fs::exists(running + "npTellurion.so"));
  EXPECT_EQ(tltest::readFile(outside + "npTellurion.so"), "not ours");
}

// Fails if Internet Explorer's update instance does not leave the removal of older versions to
// the broker's cleanup mode (the plug-in itself removes none there), or if that run, on a thread
// of the object's own, is not over when the object is gone.
TEST_F(PluginUpdate, InInternetExplorerTheBrokerRemovesOlderVersions) {
  fs::copy_file(BROKER_PATH, running + "lib/TellurionBrokerProcess");
  writeFile(company + "Tellurion/2.0.0/npTellurion.so", "older plug-in");
  writeFile(company + "Tellurion/2.2.0/npTellurion.so", "newer plug-in");
  userAgent = "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0)";

  const calltest::PageRun run = runPage(R"JS(
var el = embed("application/x-tellurion", {latestVersion: "2.1.0"}, {});
el.addEventListener("onPluginReady", function () { setTimeout(function () { remove(el); exit(0); }, 0); });
)JS");

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(company + "Tellurion/2.0.0"));
  EXPECT_TRUE(fs::exists(company + "Tellurion/2.2.0/npTellurion.so"));
  EXPECT_TRUE(fs::exists(running + "npTellurion.so"));
}

// Fails if a compatible archive, which carries only what changed, is unpacked as if it were a
// whole version: the new version folder then lacked the running version's unchanged files (its
// broker and registration programs, its host manifest), so the next update could not run.
TEST_F(PluginUpdate, CompatibleArchiveIsInstalledOverACopyOfTheRunningVersion) {
  for (const char* program : {BROKER_PATH, REGISTER_PLUGIN_PATH, REGISTER_HOST_PATH}) {
    fs::copy_file(program, running + "lib/" + fs::path(program).filename().string());
  }
  writeFile(running + "KVTAHostApp", "host program");
  writeFile(running + "chromeNativeMessaging/com.vantreo.tellurion.hostapp-win.json",
            R"({"name": "com.vantreo.tellurion.hostapp", "path": "../KVTAHostApp", "type": "stdio",
                "allowed_origins": ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]})");
  const std::string staging = root + "/staging/";
  fs::create_directories(staging + "DXQplugin");
  fs::copy_file(fs::path(TL_BIN_DIR) / "npTellurion.so", staging + "npTellurion.so");
  fs::copy_file(fs::path(TL_BIN_DIR) / "npDXQplugin.so", staging + "DXQplugin/npDXQplugin.so");
  writeFile(staging + "res/changed.txt", "changed in 2.2.0");
  ASSERT_EQ(tltest::runProgram({"zip", "-q", "-1", "-r", served + "compatible.vz", "."}, staging, 2).exitStatus, 0);
  tltest::signArchive(key, served + "compatible.vz", "2.2.0");

  const calltest::PageRun run = runPage(
      "updater({latestVersion: '2.2.0', latestVersionURL: '" + server->url("full.vz") +
      "', compatibleVersion: '2.0.0', compatibleVersionURL: '" + server->url("compatible.vz") +
      "'}, function () { exit(0); });\n");

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(calltest::hasLine(run.out, "event onPluginUpdate []")) << run.out;
  const std::string next = company + "Tellurion/2.2.0/";
  EXPECT_EQ(tltest::readFile(next + "res/changed.txt"), "changed in 2.2.0");
  EXPECT_TRUE(fs::exists(next + "res/update-key.pem"));
  EXPECT_TRUE(fs::exists(next + "lib/TellurionBrokerProcess"));
  EXPECT_EQ(tltest::readFile(next + "KVTAHostApp"), "host program");
  EXPECT_TRUE(fs::exists(company + "DXQplugin/2.2.0/npDXQplugin.so"));
}

// Fails if the password or a signature of the update's address reaches any file of the company
// folder: the plug-in's download lines and the kit's stream lines name the address.
TEST_F(PluginUpdate, SecretsOfTheUpdateAddressNeverReachAFileOfTheCompanyFolder) {
  serve("update.vz", tltest::randomBytes(1000), &key);
  std::string address = server->url("update.vz") + "?X-Amz-Signature=Update-secret-2&v=1&sig=Update-secret-3";
  address.insert(address.find("://") + 3, "ann:Update-secret-1@");
  const calltest::PageRun run = runPage("updater({latestVersion: '2.2.0', latestVersionURL: '" + address +
                                        "', compatibleVersion: '2.2.0'}, function () { exit(0); });\n");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string files;
  for (const auto& entry : fs::recursive_directory_iterator(company)) {
    if (entry.is_regular_file() && entry.path().extension() == ".log") files += tltest::readFile(entry.path().string());
  }
  for (const char* secret : {"Update-secret-1", "Update-secret-2", "Update-secret-3"}) {
    const std::size_t at = files.find(secret);
    EXPECT_EQ(at, std::string::npos) << secret << ": " << files.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 200), 300);
  }
  // The lines are there, with the secrets masked.
  for (const char* shown : {"Starting download of updates from url = https://ann:*****@127.0.0.1:",
                            "Opening stream https://ann:*****@127.0.0.1:",
                            "update.vz?X-Amz-Signature=*****&v=1&sig=*****"}) {
    EXPECT_NE(files.find(shown), std::string::npos) << shown;
  }
}

}  // namespace
