// npTellurion.so as browsers meet it: what it announces before it is initialised, what it
// exports, the factory's MIME table in-process and through the test browser, and the kit log.
#include "PageRunner.h"
#include "PluginBrowser.h"
#include "PluginFactory.h"
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include "ChildProcess.h"
#include "NPApi.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

struct Library {
  explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  void* handle;
};

// Fails if a plug-in library does not announce its MIME types, name or version "2.1.5.1190"
// before NP_Initialize, or exports anything but its NP_* entry points (which could clash with
// other libraries inside a browser).
TEST(NpTellurion, AnnouncesTypesAndVersionAndExportsOnlyEntryPoints) {
  struct Case {
    const char* library;
    const char* mimeDescription;
  };
  const Case cases[] = {
      {"npTellurion.so",
       "application/x-tellurion::Tellurion call control;application/x-tellurion-video::Tellurion video element"},
      {"npDXQplugin.so", "application/x-dxqplugin::DXQ content sharing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const std::string path = tltest::binPath(c.library);
    Library library(path);
    ASSERT_NE(library.handle, nullptr) << dlerror();
    auto getMime = reinterpret_cast<NP_GetMIMEDescriptionFunc>(dlsym(library.handle, "NP_GetMIMEDescription"));
    auto getValue = reinterpret_cast<NP_GetValueFunc>(dlsym(library.handle, "NP_GetValue"));
    auto getVersion = reinterpret_cast<NP_GetPluginVersionFunc>(dlsym(library.handle, "NP_GetPluginVersion"));
    ASSERT_TRUE(getMime && getValue && getVersion && dlsym(library.handle, "NP_Initialize") &&
                dlsym(library.handle, "NP_Shutdown"));
    EXPECT_STREQ(getMime(), c.mimeDescription);
    EXPECT_STREQ(getVersion(), "2.1.5.1190");
    const char* description = nullptr;
    ASSERT_EQ(getValue(nullptr, NPPVpluginDescriptionString, &description), NPERR_NO_ERROR);
    EXPECT_NE(std::string(description).find("2.1.5.1190"), std::string::npos);
    const char* name = nullptr;
    ASSERT_EQ(getValue(nullptr, NPPVpluginNameString, &name), NPERR_NO_ERROR);
    EXPECT_NE(name, nullptr);

    tltest::ProgramResult symbols = tltest::runProgram({"nm", "-D", "--defined-only", path}, "", 1);
    ASSERT_EQ(symbols.exitStatus, 0);
    std::istringstream lines(symbols.captured);
    int exported = 0;
    for (std::string line; std::getline(lines, line);) {
      std::string symbol = line.substr(line.rfind(' ') + 1);
      EXPECT_EQ(symbol.rfind("NP_", 0), 0u) << symbol;
      ++exported;
    }
    EXPECT_EQ(exported, 5);
  }
}

// Fails if the factory compares types loosely (case, prefix), shares one object between
// elements, or gives out more than one factory.
TEST(PluginFactory, MimeTableIsExactAndFactoryIsSingle) {
  tltest::dataHome();
  FB::FactoryBasePtr factory = getFactoryInstance();
  EXPECT_EQ(factory, getFactoryInstance());
  struct Case {
    const char* mime;
    bool created;
  };
  const Case cases[] = {{"application/x-tellurion", true},   {"application/x-tellurion-video", true},
                        {"APPLICATION/X-TELLURION", false}, {"application/x-tellurion ", false},
                        {"application/x-tellurion-vid", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    FB::PluginCorePtr a = factory->createPlugin(c.mime);
    FB::PluginCorePtr b = factory->createPlugin(c.mime);
    EXPECT_EQ(a != nullptr, c.created);
    if (c.created) {
      EXPECT_NE(a, b);
    } else {
      std::string log = tltest::readLog(tltest::openLogPath());
      size_t at = log.find("PluginFactory::createPlugin]\tCould not create a plugin for mimetype = " +
                           std::string(c.mime) + "\n");
      ASSERT_NE(at, std::string::npos) << log;
      std::string line = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at));
      EXPECT_NE(line.find("[FATAL] [ factory]"), std::string::npos) << line;
    }
  }
}

// Fails if NP_Shutdown (the factory's global tear-down) leaves an engine running that a page
// still holds through the call object: the browser may unload the library next, taking the code
// the engine's event thread runs, with the events it has queued.
TEST(PluginFactory, GlobalTearDownEndsEveryRunningEngine) {
  tltest::dataHome();
  qentest::QENSim sim;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  ASSERT_EQ(engine->init({}), 0);
  for (int i = 0; i < 8; ++i) sim.inject(R"({"type": 22})");
  getFactoryInstance()->globalPluginDeinitialize();
  EXPECT_FALSE(engine->isInited());
  EXPECT_EQ(sim.liveCores(), 0);
  EXPECT_EQ(sim.liveEvents(), 0);
}

// Fails if a browser that ends while the call's engine has events queued (the page leaves at
// once on the connection, as the SDK reports a burst) gets to its exit with the engine still
// running: whatever keeps the call client past the element, NP_Shutdown (or, failing that, the
// process's exit handler) must end the engine before the plug-in's and the SDK's statics go
// under its event thread. That shows in a sanitized build as the browser's report or a browser
// that never ends; the burst keeps the thread busy taking events through the whole end.
TEST(PluginFactory, BrowserEndingWithEventsQueuedEndsTheEngineFirst) {
  const tltest::TempFolder folder("burst-at-end");
  const std::string scenario = folder.path() + "/scenario.json";
  std::ofstream(scenario) << qentest::burstAfterConnectScenario(3000);
  ASSERT_EQ(::setenv("QENSIM_SCENARIO", scenario.c_str(), 1), 0);
  const tltest::PageResult result = tltest::runPage(R"JS(
var call = embed("application/x-tellurion", {room: "r"}, {});
call.addEventListener("onPluginReady", function () { call.onCallbacksRegistered(); });
call.addEventListener("ControlPluginInited", function () { call.startCall("sip:room@example.com"); });
call.addEventListener("callStatus", function (status) {
  if (status === 2011) { console.log("connected"); exit(0); }
});
)JS",
                                                    {"--plugin", tltest::binPath("npTellurion.so"), "--seconds", "60"});
  ::unsetenv("QENSIM_SCENARIO");
  // The page reached the connection (events that reach it after its exit() are refused).
  EXPECT_EQ(result.out.rfind("connected\n", 0), 0u) << result.out;
  EXPECT_EQ(result.status, 0) << result.err;
}

// Fails if a class-wide hook of the factory's global set-up or tear-down writes its entry line
// under another category than its class's: "tlrn" for the call object, "plugin" for the video
// element.
TEST(PluginFactory, GlobalHooksLogUnderTheirClassCategory) {
  tltest::dataHome();
  FB::FactoryBasePtr factory = getFactoryInstance();
  factory->globalPluginInitialize("");
  factory->globalPluginDeinitialize();
  const std::string log = tltest::readLog(tltest::openLogPath());
  struct Case {
    const char* method;
    const char* category;
  };
  const Case cases[] = {{" - Tellurion::StaticInitialize]\t\n", "[    tlrn]"},
                        {" - Tellurion::StaticDeinitialize]\t\n", "[    tlrn]"},
                        {" - VideoPlugin::StaticInitialize]\t\n", "[  plugin]"},
                        {" - VideoPlugin::StaticDeinitialize]\t\n", "[  plugin]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const size_t at = log.rfind(c.method);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t start = log.rfind('\n', at) + 1;
    const std::string line = log.substr(start, at - start);
    EXPECT_NE(line.find(std::string("[ INFO] ") + c.category), std::string::npos) << line;
  }
}

std::string newestFile(const std::string& folder, const std::string& prefix) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name > found) found = name;
  }
  return found.empty() ? found : folder + found;
}

// Fails if a page cannot embed both types through the real browser, if a type written in
// capitals makes an element, or if the kit's first line does not open the FBLog file.
TEST(NpTellurion, PageEmbedsBothTypesAndCapitalsAreRefused) {
  std::string home = tltest::makeTempDir("nptellurion");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  tltest::PageResult result = tltest::runPage(R"JS(
var call = embed("application/x-tellurion", {}, {});
var video = embed("application/x-tellurion-video", {}, {windowed: true});
console.log("call " + (call !== null) + ", video " + (video !== null));
try { embed("APPLICATION/X-TELLURION", {}, {}); console.log("capitals made an element"); }
catch (e) { console.log("capitals: " + e.message); }
remove(video);
exit(0);
)JS", {"--plugins", TL_BIN_DIR});
  ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("call true, video true"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("capitals: embed: NPP_New failed"), std::string::npos) << result.out;
  std::string folder = home + "/Vantreo/";
  std::string tlLog = tltest::readLog(newestFile(folder, "TLLog-"));
  EXPECT_NE(tlLog.find("Could not create a plugin for mimetype = APPLICATION/X-TELLURION"), std::string::npos)
      << tlLog;
  std::string fbLog = tltest::readFile(newestFile(folder, "FBLog-"));
  EXPECT_EQ(fbLog.rfind("Logging started for process with pid = ", 0), 0u) << fbLog;
  EXPECT_NE(fbLog.find("NP_Initialize"), std::string::npos) << fbLog;
}

// Fails if a page that creates and removes call objects makes the browser's resident memory grow
// with each cycle (22 to 59 MB over 1,000 cycles once: removed elements kept in the browser's
// table, every page of the log file the object writes kept mapped): the peak of 1,100 cycles may
// lie at most 2 MiB above the peak of 100.
TEST(NpTellurion, CreateRemoveCyclesKeepResidentMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer keeps freed memory (and its shadow) resident";
#endif
  const tltest::TempFolder folder("call-object-cycles");
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder.path() + "/data").c_str(), 1), 0);
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1), 0);
  auto peakAfter = [&](int cycles) {
    const tltest::PageResult result = tltest::runPage("var cycles = " + std::to_string(cycles) + R"JS(, done = 0;
function step() {
  if (done++ == cycles) { exit(0); return; }
  var el = embed("application/x-tellurion", {room: "r"}, {});
  el.addEventListener("onPluginReady", function () { setTimeout(function () { remove(el); step(); }, 0); });
}
step();
)JS",
                                                      {"--plugin", tltest::binPath("npTellurion.so"), "--seconds", "120"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The largest peak of the children so far: this test starts no others.
    struct rusage usage {};
    EXPECT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    return static_cast<long>(usage.ru_maxrss);  // KiB
  };
  const long after100 = peakAfter(100);
  const long after1100 = peakAfter(1100);
  EXPECT_LE(after1100 - after100, 2048) << "peak RSS " << after100 << " KiB after 100 cycles, " << after1100
                                        << " KiB after 1,100";
  ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", tltest::dataHome().c_str(), 1);
}

// Every file of `folder` whose name starts with `prefix` and ends with `suffix`, joined.
std::string filesLike(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      int* count) {
  std::string text;
  *count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    ++*count;
    text += tltest::readFile(entry.path().string());
  }
  return text;
}

// One line from `fd`, without its newline; what was read when the stream ends first.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Whether the main thread of process `pid` sleeps in a wait (its event loop's), so that a signal
// sent to the process finds that thread between two tasks, not inside one of its log lines; also
// true once the process is gone.
bool mainThreadWaits(int pid) {
  const std::string now = tltest::readFile("/proc/" + std::to_string(pid) + "/syscall");
  return now.empty() || now.rfind(std::to_string(SYS_futex) + " ", 0) == 0;
}

// Fails if, with both plug-ins in one browser process, a crash runs only the crash handler
// installed last: the other plug-in then writes no dump and its log misses its crash line; or if
// removing the plug-in installed first takes the other's handler away with it.
TEST(NpTellurion, ACrashReachesTheLogsOfBothPlugins) {
  struct Case {
    const char* name;
    const char* first;   // embedded first: its handler is installed first
    const char* second;
    bool removeFirst;    // its element (and so its handler) is gone before the crash
    int callDumps;
    int sharingDumps;
  };
  const char* const kCall = "application/x-tellurion";
  const char* const kSharing = "application/x-dxqplugin";
  const Case cases[] = {
      {"sharing plug-in installed last", kCall, kSharing, false, 1, 1},
      {"call plug-in installed last", kSharing, kCall, false, 1, 1},
      {"call plug-in installed first and removed", kCall, kSharing, true, 0, 1},
      {"sharing plug-in installed first and removed", kSharing, kCall, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder homeFolder("bothcrash");
    const std::string& home = homeFolder.path();
    const std::string page = home + "/page.js";
    std::ofstream(page) << "var a = embed('" << c.first << "', {}, {});\n"
                        << "var b = embed('" << c.second << "', {}, {});\n"
                        << (c.removeFirst ? "remove(a);\n" : "")
                        << "console.log('embedded ' + (a !== null) + ' ' + (b !== null));\n"
                        << "setTimeout(function () {}, 50000);\n";
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    using tl::platform::ChildProcess;
    ChildProcess::Options options;
    options.argv = {tltest::binPath("tl_plugin_browser"), "--seconds", "60", "--plugins", TL_BIN_DIR, page};
    options.input = ChildProcess::Stream::null();
    options.output = ChildProcess::Stream::descriptor(pipeFds[1]);
    options.error = ChildProcess::Stream::null();
    options.extraEnvironment = tltest::crashTestEnvironment();
    options.extraEnvironment.push_back("XDG_DATA_HOME=" + home);
    options.killOnDestroy = true;
    int error = 0;
    std::optional<ChildProcess> browser = ChildProcess::start(options, error);
    ::close(pipeFds[1]);
    ASSERT_TRUE(browser.has_value()) << error;
    EXPECT_EQ(readLine(pipeFds[0]), "embedded true true");
    ::close(pipeFds[0]);
    ASSERT_TRUE(tltest::waitUntil([&] { return mainThreadWaits(browser->pid()); }));
    browser->kill(SIGSEGV);
    const ChildProcess::Outcome outcome = browser->wait();
    EXPECT_EQ(outcome.kind, ChildProcess::Outcome::Kind::Signalled);
    EXPECT_EQ(outcome.signal, SIGSEGV);

    const std::string folder = home + "/Vantreo/";
    int callDumps = 0;
    int sharingDumps = 0;
    int tlLogs = 0;
    int wqfLogs = 0;
    (void)filesLike(folder, "npTellurion-", ".dmp", &callDumps);
    (void)filesLike(folder, "npDXQplugin-", ".dmp", &sharingDumps);
    const std::string tlLog = filesLike(folder, "TLLog-", ".log", &tlLogs);
    const std::string wqfLog = filesLike(folder, "WQF-", ".log", &wqfLogs);
    EXPECT_EQ(callDumps, c.callDumps);
    EXPECT_EQ(sharingDumps, c.sharingDumps);
    EXPECT_EQ(tlLog.find("\tDumpCallback succeeded 1\n") != std::string::npos, c.callDumps == 1) << tlLog;
    EXPECT_EQ(wqfLog.find(" - DumpCallback succeeded 1\n") != std::string::npos, c.sharingDumps == 1) << wqfLog;
  }
}

}  // namespace
