// The call object through the real test browser: npTellurion.so loaded from an installed version
// folder, the real call client and the stand-in SDK, driven by page scripts as a conference page
// drives it.
#include "CallObjectPages.h"
#include "HostProcess.h"
#include "QENSimHarness.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <boost/filesystem.hpp>
#include <boost/process.hpp>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;
using calltest::eventLines;
using calltest::hasLine;
using calltest::install;
using calltest::runInProcess;

const char* const kAnother = "Another instance of the plugin detected, shutting down this instance.";

class CallObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::dataHome();
    mSim.reset();
  }
  std::string log() { return calltest::tlLogs(tltest::companyFolder()); }

  qentest::QENSim mSim;
};

std::string accountName() {
  struct passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// Fails if the kind of element is told wrongly: a probe that fires "ononPluginReady", binds a
// client on "onCallbacksRegistered" or on "init" (the guard bypassed), an update instance that
// binds the call client, or a normal instance that does not.
TEST_F(CallObjectTest, StartStagesByKindOfElement) {
  struct Case {
    const char* name;
    const char* params;
    const char* afterStageTwo;  // what the page does next
    std::vector<std::string> events;
    bool sdkLoaded;
  };
  const Case cases[] = {
      {"probe, then init", "{}", "el.init();", {}, false},
      {"update instance", "{latestVersion: ''}", "", {"event onPluginReady []"}, false},
      {"normal instance", "{room: 'r1'}", "", {"event onPluginReady []", "event ControlPluginInited []"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mSim.reset();
    auto plugin = install("4.2.1", qentest::sdkFolder());
    auto run = runInProcess(plugin, std::string("var el = embed('application/x-tellurion', ") + c.params + R"JS(, {});
listen(el, ["onPluginReady", "ControlPluginInited", "downloadFail", "onPluginFail"]);
setTimeout(function () {
  el.onCallbacksRegistered();
  )JS" + c.afterStageTwo + R"JS(
  setTimeout(function () { log("version " + el.version); exit(0); }, 300);
}, 100);
)JS");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(eventLines(run.out), c.events) << run.out;
    EXPECT_TRUE(hasLine(run.out, "version 4.2.1")) << run.out;
    EXPECT_EQ(mSim.calls("Initialize").size(), c.sdkLoaded ? 1u : 0u);
  }
  const std::string text = log();
  EXPECT_NE(text.find("Are we a dummy plugin loaded in IE? true"), std::string::npos);
  EXPECT_NE(text.find("We have loaded a dummy plugin to check if the plugin is installed in IE."), std::string::npos);
  EXPECT_NE(text.find("A plugin without parameters (a probe) does not start: onCallbacksRegistered refused"),
            std::string::npos);
  EXPECT_NE(text.find("A plugin without parameters (a probe) does not start: init refused"), std::string::npos);
  EXPECT_NE(text.find("Are we an update plugin to check for updates? true"), std::string::npos);
  EXPECT_NE(text.find("Step 3: We don't need an update."), std::string::npos);
  EXPECT_NE(text.find("Step 4: Loading QENSdk.dll library."), std::string::npos);
}

// Fails if the query of the page's address overrides an element parameter, the element's
// "onload" reaches the parameters (or the query's is dropped), "user" is not defaulted to the
// account name + "_web", or an empty "user" is replaced.
TEST_F(CallObjectTest, ParametersMergeWithTheElementWinning) {
  auto plugin = install("4.2.1", qentest::sdkFolder());
  auto run = runInProcess(plugin, R"JS(
function pageLoaded(o) { log("onload called " + (o === a)); }
var a = embed("application/x-tellurion", {room: "element", user: "", onload: "pageLoaded"}, {});
var b = embed("application/x-tellurion", {room: "other"}, {});
b.addEventListener("onPluginReady", function () {
  ["room", "onload", "extra", "user"].forEach(function (k) { log("a " + k + "=" + a.getQueryParam(k)); });
  log("b user=" + b.getQueryParam("user"));
  log("a absent=[" + a.getQueryParam("absent") + "]");
  exit(0);
});
)JS", "http://conference.example/room?room=query&onload=fromQuery&extra=q%20v");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const char* expected[] = {"a room=element", "a onload=fromQuery", "a extra=q v", "a user=",
                            "a absent=[]", "onload called true"};
  for (const char* line : expected) EXPECT_TRUE(hasLine(run.out, line)) << line << "\n" << run.out;
  EXPECT_TRUE(hasLine(run.out, "b user=" + accountName() + "_web")) << run.out;
}

// Fails if a second instance held by another process does not end stage 2 in 1023 with
// "ondownloadFail" before "ononPluginFail" and the console line, if a repeated stage 2 does
// anything but warn, or if the call client is bound anyway.
TEST_F(CallObjectTest, AnotherProcessHoldingTheMutexFailsStageTwo) {
  bp::opstream holderIn;
  bp::ipstream holderOut;
  bp::child holder(INSTANCE_HOLDER_PATH, "hold", bp::std_in < holderIn, bp::std_out > holderOut);
  std::string line;
  std::getline(holderOut, line);
  ASSERT_EQ(line, "held");
  auto plugin = install("4.2.1", qentest::sdkFolder());
  auto run = runInProcess(plugin, R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["ControlPluginInited", "downloadFail", "onPluginFail"]);
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); el.onCallbacksRegistered(); });
el.addEventListener("onPluginFail", function () { setTimeout(function () { exit(0); }, 200); });
)JS");
  holderIn.pipe().close();
  holder.wait();
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::vector<std::string> expected = {
      std::string("event downloadFail [\"") + kAnother + "\"]",
      std::string("event onPluginFail [1023,\"") + kAnother + "\"]"};
  EXPECT_EQ(eventLines(run.out), expected) << run.out;
  EXPECT_NE(run.out.find(std::string("Error: 1023 , ") + kAnother), std::string::npos) << run.out;
  EXPECT_TRUE(mSim.calls("Initialize").empty());
  const std::string text = log();
  EXPECT_NE(text.find("redundant invokation of onCallbacksRegistered. Returning silently without any action"),
            std::string::npos);
}

// Fails if the page's "init" binds the call client past "TellurionMutex", blames another
// instance when none holds the mutex (before "onCallbacksRegistered", or after the object's own
// shutdown let it go), finds the object's own mutex and reports it as another instance, or does
// not give a run after the shutdown a new client.
TEST_F(CallObjectTest, InitBindsTheClientOnlyWhileTheObjectHoldsTheMutex) {
  const std::string fail1023 = std::string("onPluginFail [1023,\"") + kAnother + "\"]";
  struct Case {
    const char* name;
    bool otherProcessHolds;
    const char* script;  // `a` and `b` are embedded and listened to; end() ends the page
    std::vector<std::string> events;
    size_t sdkStarts;
  };
  const Case cases[] = {
      {"init before onCallbacksRegistered", false,
       "a.addEventListener('onPluginReady', function () { a.init(); a.onCallbacksRegistered(); end(); });",
       {"a event onPluginReady []", "b event onPluginReady []", "a event ControlPluginInited []",
        "a event ControlPluginInited []"},
       1},
      {"init again after the object's shutdown", false, R"JS(
var inited = 0;
a.addEventListener('onPluginReady', function () { a.onCallbacksRegistered(); });
// The echo's event is queued behind the scheduled shutdown, so init runs after it.
a.addEventListener('echo', function () { a.init(); });
a.addEventListener('ControlPluginInited', function () {
  if (++inited === 1) { a.shutdown(); a.echo(1); } else { end(); }
});)JS",
       {"a event onPluginReady []", "b event onPluginReady []", "a event ControlPluginInited []",
        "a event ControlPluginInited []"},
       2},
      {"init of a second object while the first holds the mutex", false, R"JS(
b.addEventListener('onPluginReady', function () { a.onCallbacksRegistered(); });
a.addEventListener('ControlPluginInited', function () { b.init(); end(); });)JS",
       {"a event onPluginReady []", "b event onPluginReady []", "a event ControlPluginInited []",
        std::string("b event downloadFail [\"") + kAnother + "\"]", "b event " + fail1023},
       1},
      {"init while another process holds the mutex", true,
       "a.addEventListener('onPluginReady', function () { a.init(); end(); });",
       {"a event onPluginReady []", "b event onPluginReady []",
        std::string("a event downloadFail [\"") + kAnother + "\"]", "a event " + fail1023},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mSim.reset();
    std::optional<bp::child> holder;
    bp::opstream holderIn;
    bp::ipstream holderOut;
    if (c.otherProcessHolds) {
      holder.emplace(INSTANCE_HOLDER_PATH, "hold", bp::std_in < holderIn, bp::std_out > holderOut);
      std::string line;
      std::getline(holderOut, line);
      ASSERT_EQ(line, "held");
    }
    auto plugin = install("4.2.1", qentest::sdkFolder());
    auto run = runInProcess(plugin, std::string(R"JS(
function end() { setTimeout(function () { exit(0); }, 300); }
var a = embed("application/x-tellurion", {room: "a"}, {});
var b = embed("application/x-tellurion", {room: "b"}, {});
var names = ["onPluginReady", "ControlPluginInited", "downloadFail", "onPluginFail"];
listen(a, names, "a ");
listen(b, names, "b ");
)JS") + c.script);
    if (holder) {
      holderIn.pipe().close();
      holder->wait();
    }
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    std::vector<std::string> events;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" event ") == 1) events.push_back(line);
    }
    EXPECT_EQ(events, c.events) << run.out;
    EXPECT_EQ(mSim.calls("Initialize").size(), c.sdkStarts);
  }
}

// Fails if a missing library folder does not end stage 2 in 1001 naming the folder, or leaves
// "TellurionMutex" taken: a second element of the page must meet the same 1001, not 1023.
TEST_F(CallObjectTest, MissingLibraryFolderFailsWithTheMutexFreeAgain) {
  auto plugin = install("4.2.1", "");
  fs::remove_all(fs::path(plugin.versionFolder) / "lib");
  auto run = runInProcess(plugin, R"JS(
var first = embed("application/x-tellurion", {room: "r"}, {});
var second = embed("application/x-tellurion", {room: "r"}, {});
listen(first, ["onPluginFail", "ControlPluginInited"], "first ");
listen(second, ["onPluginFail", "ControlPluginInited"], "second ");
second.addEventListener("onPluginReady", function () { first.onCallbacksRegistered(); });
first.addEventListener("onPluginFail", function () { second.onCallbacksRegistered(); });
second.addEventListener("onPluginFail", function () { setTimeout(function () { exit(0); }, 100); });
)JS");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string message = "We are not able to call SetDllDirectory(" + plugin.versionFolder +
                              "/lib/) to set the path for loading dlls.";
  EXPECT_TRUE(hasLine(run.out, "first event onPluginFail [1001,\"" + message + "\"]")) << run.out;
  EXPECT_TRUE(hasLine(run.out, "second event onPluginFail [1001,\"" + message + "\"]")) << run.out;
  EXPECT_EQ(run.out.find("ControlPluginInited"), std::string::npos) << run.out;
}

// Fails if an engine that cannot start is reported to the page as ready instead of as a failure
// with the engine's code.
TEST_F(CallObjectTest, EngineThatCannotStartIsReportedAsAFailure) {
  auto plugin = install("4.2.1", QEN_STUB_NO_PLACECALL_DIR);
  auto run = runInProcess(plugin, R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["ControlPluginInited", "downloadFail", "onPluginFail"]);
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("onPluginFail", function () { setTimeout(function () { exit(0); }, 100); });
el.addEventListener("ControlPluginInited", function () { setTimeout(function () { exit(0); }, 100); });
)JS");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  std::vector<std::string> events = eventLines(run.out);
  ASSERT_EQ(events.size(), 2u) << run.out;
  EXPECT_EQ(events[0], "event downloadFail [\"The call engine failed to start\"]");
  EXPECT_EQ(events[1].rfind("event onPluginFail [", 0), 0u);
  EXPECT_EQ(events[1].find("[0,"), std::string::npos) << events[1];
  EXPECT_NE(events[1].find(",\"The call engine failed to start\"]"), std::string::npos) << events[1];
}

// Fails if a whole call through the plug-in loses an event or its arguments: the device lists,
// "oncallStatus" 2011, "onaddVideo" per stream, the statistics, the mute reports, the fifth
// mute notification replaced by one request to the engine, "stopCall" reported with its result
// and -1, and the SDK released by "shutdown".
TEST_F(CallObjectTest, WholeCallFromInitToShutdown) {
  std::string muted;
  for (int i = 1; i <= 6; ++i) {
    muted += std::string(i > 1 ? "," : "") + "{\"delayMs\": " + std::to_string(100 + 30 * i) +
             ", \"type\": 40, \"muted\": true}";
  }
  mSim.loadScenario("{\"stepDelayMs\": 20, \"calls\": {\"default\": {\"outcome\": \"connect\", "
                    "\"remoteStreams\": 1, \"afterConnect\": [" + muted + "]}}}");
  auto plugin = install("4.2.1", qentest::sdkFolder());
  auto run = runInProcess(plugin, R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["ControlPluginInited", "popMics", "popCameras", "popSpeakers", "callStatus", "addVideo",
            "micMuteUI", "videoMuteUI", "onPluginFail"]);
var notified = 0, stopped = false;
el.addEventListener("onPluginReady", function () { el.addParam("displayName", "Ann"); el.onCallbacksRegistered(); });
el.addEventListener("ControlPluginInited", function () { el.startCall("sip:room@example.com"); });
el.addEventListener("callStatistics", function (s) { log("statistics " + (JSON.parse(s) !== null)); });
el.addEventListener("callStatus", function (status, reason) {
  if (status === 2011) { el.muteMicrophone(true); el.muteSelfVideo(false); el.getMediaStats(); }
  if (reason === -1 && stopped) { el.shutdown(); setTimeout(function () { exit(0); }, 300); }
});
el.addEventListener("notifyMicMuted", function () {
  notified++;
  if (notified === 5) { stopped = true; el.stopCall(); }
});
)JS");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::vector<std::string> events = eventLines(run.out);
  auto has = [&](const std::string& line) {
    return std::find(events.begin(), events.end(), line) != events.end();
  };
  EXPECT_TRUE(has("event ControlPluginInited []")) << run.out;
  EXPECT_TRUE(has("event popMics [{\"mic-0\":\"Built-in Microphone\"}]")) << run.out;
  EXPECT_TRUE(has("event callStatus [2011,-1]")) << run.out;
  EXPECT_TRUE(has("event addVideo [\"1\",\"LOCAL\",640,360]")) << run.out;
  EXPECT_TRUE(has("event micMuteUI [true]")) << run.out;
  EXPECT_TRUE(has("event videoMuteUI [false]")) << run.out;
  EXPECT_TRUE(has("event callStatus [0,-1]")) << run.out;
  EXPECT_TRUE(hasLine(run.out, "statistics true")) << run.out;
  const auto remote = std::count_if(events.begin(), events.end(), [](const std::string& e) {
    return e.find("event addVideo [\"") == 0 && e.find("\"REMOTE\"") != std::string::npos;
  });
  EXPECT_EQ(remote, 1) << run.out;
  // Six notifications: the first four and the sixth reach the page, the fifth asks the engine.
  EXPECT_EQ(mSim.calls("SetIgnoreInCurrentMute").size(), 1u);
  EXPECT_EQ(mSim.calls("TerminateCall").size(), 1u);
  EXPECT_EQ(mSim.liveCores(), 0);  // "shutdown" let the client, its engine and the SDK core go
  const std::string text = log();
  EXPECT_NE(text.find("Receiving notifyMicMuted for 4th time - setting  ignore  mic mute remainder =true : "),
            std::string::npos);
  EXPECT_NE(text.find("terminateCall() returned 0"), std::string::npos);
  EXPECT_NE(text.find("Param added. Key: displayName, Value: *****"), std::string::npos);
}


// Fails if a page's "init", which may come at any time, hands the object its call client without
// the lock that guards it while the engine's event thread reads it (every fifth mute notice in a
// row asks the client to stop them): the ThreadSanitizer run, which takes this test, reports the
// race. The page calls "init" again and again on each notice that reaches it, so that its thread
// is in "init" while the event thread takes the fifth; the test sends the notices in rounds of
// five, each round once the engine was asked of the one before. The first round waits for the
// engine's registration: the SDK's core exists a moment before the engine keeps its handle, and
// an event in that moment is dropped, so a live core alone does not mean a notice is counted.
TEST_F(CallObjectTest, InitWhileEventsArrive) {
  constexpr size_t kRounds = 60;
  const std::string muted = R"({"type": 40, "muted": true})";
  auto plugin = install("4.2.1", qentest::sdkFolder());
  std::thread notices([&] {
    try {
      ASSERT_TRUE(tltest::waitUntil([&] { return !mSim.calls("RegisterClient").empty(); }));
      for (size_t round = 1; round <= kRounds; ++round) {
        for (int i = 0; i < 5; ++i) mSim.inject(muted);
        ASSERT_TRUE(tltest::waitUntil([&] { return mSim.calls("SetIgnoreInCurrentMute").size() >= round; }));
      }
      mSim.inject(muted);  // reaches the page after every round, and ends it
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  // Four of each round's notices reach the page, then the last one.
  auto run = runInProcess(plugin, "var reaching = " + std::to_string(4 * kRounds + 1) + ";" + R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["onPluginFail"]);
var seen = 0;
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("notifyMicMuted", function () {
  for (var i = 0; i < 10; i++) el.init();
  if (++seen === reaching) { log("all seen"); setTimeout(function () { exit(0); }, 100); }
});
)JS");
  notices.join();
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_TRUE(hasLine(run.out, "all seen")) << run.out;
  EXPECT_EQ(eventLines(run.out), std::vector<std::string>{});
  EXPECT_EQ(mSim.calls("SetIgnoreInCurrentMute").size(), kRounds);
}

// Fails if a page call with missing, extra or unconvertible arguments runs the method, or the
// page sees another error text; if a method without arguments refuses extra ones; if the volume
// getters ask the client; or if an empty callee crashes the browser instead of failing the call.
TEST_F(CallObjectTest, ArgumentErrorsReachThePageAndNothingRuns) {
  struct Case {
    const char* expression;
    const char* result;
  };
  const Case cases[] = {
      {"el.setMaxCallrates(1, 2, 3)", "throws Error: Argument 4 is not optional."},
      {"el.setCallrate()", "throws Error: Argument 1 is not optional."},
      {"el.setUsername('a', 'b')", "throws Too many arguments, expected 1."},
      {"el.setCallrate('fast')", "throws Invalid argument conversion from string to int at argument 1"},
      {"el.addParam('k')", "throws Error: Argument 2 is not optional."},
      {"el.stopCall(5)", "undefined"},
      {"el.getMicrophoneVolume()", "0"},
      {"el.getSpeakerVolume(1)", "0"},
      {"el.sendDTMFKey('  7')", "undefined"},
      {"el.startCall('')", "throws callee is empty"},
      {"el.echo('same') + el.echo(3)", "same3"},
      {"el.crashPlugin() + '' + el.crashPluginInNewThread()", "undefinedundefined"},
  };
  std::string checks;
  for (const Case& c : cases) {
    checks += std::string("check(\"") + c.expression + "\", function () { return " + c.expression + "; });\n";
  }
  auto plugin = install("4.2.1", qentest::sdkFolder());
  auto run = runInProcess(plugin, "var el = embed('application/x-tellurion', {room: 'r'}, {});\n"
                                  "listen(el, ['callStatus', 'echo']);\n"
                                  "el.addEventListener('onPluginReady', function () { el.onCallbacksRegistered(); });\n"
                                  "el.addEventListener('ControlPluginInited', function () {\n" + checks +
                                  "log('still running'); setTimeout(function () { exit(0); }, 300); });\n");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  for (const Case& c : cases) {
    EXPECT_TRUE(hasLine(run.out, std::string(c.expression) + ": " + c.result)) << c.expression << "\n" << run.out;
  }
  EXPECT_TRUE(hasLine(run.out, "still running"));
  EXPECT_TRUE(hasLine(run.out, "event echo [\"same\"]")) << run.out;
  EXPECT_TRUE(hasLine(run.out, "event echo [3]")) << run.out;
  // stopCall with an argument ran as without: the engine's answer (no call is up) reached the
  // page with reason -1.
  const std::vector<std::string> events = eventLines(run.out);
  ASSERT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) {
              return e.rfind("event callStatus [", 0) == 0 && e.size() > 4 && e.substr(e.size() - 4) == ",-1]";
            }), 1) << run.out;
  const std::string text = log();
  EXPECT_EQ(text.find("setMaxCallrates(1, 2, 3"), std::string::npos);
  EXPECT_EQ(text.find("setQuality("), std::string::npos);
  EXPECT_TRUE(mSim.calls("GetMicphoneVolume").empty());
  EXPECT_TRUE(mSim.calls("PlaceCall").empty());
  ASSERT_EQ(mSim.calls("SendDTMFKey").size(), 1u);
}

// Fails if a secret given to the call object in any of the ways a page can give one reaches any
// file of the company folder (the logs of the plug-in, the kit and the SDK): signatures ("sig",
// "Signature", "signature") among them, and a password handed over as an array, an object or a
// number.
TEST_F(CallObjectTest, SecretsNeverReachAFileOfTheCompanyFolder) {
  struct Case {
    const char* how;
    const char* secret;
  };
  const Case cases[] = {
      {"setPassword before and after init", "Pw-secret-1"},
      {"tryProxyCredentials", "Proxy-secret-2"},
      {"element parameter sipPassword", "Elem-secret-3"},
      {"query parameter token", "Query-secret-4"},
      {"query parameter PIN, in capitals", "Query-secret-5"},
      {"addParam authToken before init", "Add-secret-6"},
      {"addParam proxyPassword after init", "Add-secret-7"},
      {"password in the page address", "Login-secret-8"},
      {"query parameter passcode", "Query-secret-9"},
      {"fragment member access_token", "Fragment-secret-10"},
      {"element parameter meetingPasscode", "Elem-secret-11"},
      {"addParam sipPass", "Add-secret-12"},
      {"password of the callee", "Callee-secret-13"},
      {"password parameter of the callee", "Callee-secret-14"},
      {"element parameter Sig", "Elem-sig-15"},
      {"element parameter SIGNATURE", "Elem-sig-16"},
      {"query parameter sig", "Query-sig-17"},
      {"query parameter Signature", "Query-sig-18"},
      {"query parameter signature", "Query-sig-19"},
      {"fragment member Signature", "Fragment-sig-20"},
      {"addParam sig", "Add-sig-21"},
      {"addParam Signature", "Add-sig-22"},
      {"addParam signature", "Add-sig-23"},
      {"setPassword with an array", "Pw-array-24"},
      {"setPassword with an object", "Pw-object-25"},
      {"setPassword with a number", "8675309421"},
      {"fragment member sig", "Fragment-sig-26"},
      // User parts as their schemes define them.
      {"callee whose SIP user part holds a ';'", "Callee-semicolon-27"},
      {"callee whose SIP user part holds a '?'", "Callee-question-28"},
      {"callee with one slash after http:", "Callee-slash-29"},
      {"callee relative to the page's scheme", "Callee-relative-30"},
      // Spellings the SDK's own lines split or hide a password in.
      {"callee whose password holds a blank, first word", "Callee-blank-31"},
      {"callee whose password holds a blank, second word", "Callee-blank-32"},
      {"callee with an address in a query value", "Callee-query-33"},
      {"callee with a percent-encoded address in a query value", "Callee-encoded-34"},
      {"callee that is a bare query", "Callee-bare-35"},
      {"second of two addresses in a callee", "Callee-second-36"},
      {"first of two addresses in a callee", "Callee-first-37"},
  };
  auto plugin = install("4.2.1", qentest::sdkFolder());
  auto run = runInProcess(plugin, R"JS(
var el = embed("application/x-tellurion", {room: "r", sipPassword: "Elem-secret-3", meetingPasscode: "Elem-secret-11",
                                           Sig: "Elem-sig-15", SIGNATURE: "Elem-sig-16"}, {});
el.addEventListener("onPluginReady", function () {
  el.setPassword("Pw-secret-1");
  el.addParam("authToken", "Add-secret-6");
  el.onCallbacksRegistered();
});
el.addEventListener("ControlPluginInited", function () {
  el.setPassword("Pw-secret-1");
  el.addParam("proxyPassword", "Add-secret-7");
  el.tryProxyCredentials("proxyuser", "Proxy-secret-2");
  el.addParam("sipPass", "Add-secret-12");
  el.addParam("sig", "Add-sig-21");
  el.addParam("Signature", "Add-sig-22");
  el.addParam("signature", "Add-sig-23");
  try { el.setPassword(["Pw-array-24"]); } catch (e) {}
  try { el.setPassword({p: "Pw-object-25"}); } catch (e) {}
  try { el.setPassword(8675309421); } catch (e) {}
  ["sip:ali;ce:Callee-semicolon-27@127.0.0.1", "sip:al?ice:Callee-question-28@127.0.0.1",
   "http:/alice:Callee-slash-29@127.0.0.1/", "//alice:Callee-relative-30@127.0.0.1/",
   "alice:Callee-blank-31 Callee-blank-32@127.0.0.1", "https://127.0.0.1/x?next=http://u:Callee-query-33@e",
   "https://127.0.0.1/x?next=http%3A%2F%2Fu%3ACallee-encoded-34%40e", "password=Callee-bare-35&x=1",
   "http://u:Callee-first-37@127.0.0.1,http://v:Callee-second-36@127.0.0.1"].forEach(function (callee) {
    el.startCall(callee);
    el.stopCall();
  });
  el.startCall("sip:alice:Callee-secret-13@127.0.0.1;password=Callee-secret-14");
  setTimeout(function () { el.stopCall(); exit(0); }, 200);
});
)JS", "http://ann:Login-secret-8@conference.example/room?room=q&token=Query-secret-4&PIN=Query-secret-5"
        "&passcode=Query-secret-9&sig=Query-sig-17&Signature=Query-sig-18&signature=Query-sig-19"
        "#access_token=Fragment-secret-10&state=s&Signature=Fragment-sig-20&sig=Fragment-sig-26");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string files = hosttest::readAllFiles(tltest::companyFolder());
  ASSERT_NE(files.find("[[js-->plugin: setPassword *****]]"), std::string::npos);  // the logs are there
  ASSERT_NE(files.find("Key: sipPassword, value = *****"), std::string::npos);
  ASSERT_NE(files.find("#access_token=*****&state=s"), std::string::npos);
  ASSERT_NE(files.find("sip:alice:*****@127.0.0.1;password=*****"), std::string::npos);
  EXPECT_NE(files.find("sip:ali;ce:*****@127.0.0.1"), std::string::npos);
  for (const Case& c : cases) {
    const std::size_t at = files.find(c.secret);
    EXPECT_EQ(at, std::string::npos) << c.how << ": "
                                     << files.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 200), 300);
  }
}

// Fails if page text reaches a line of any file of the company folder with a raw NUL, CR or LF:
// a NUL (sendDTMFKey(0)) stops a reader at that byte and loses every later line, and a line break
// lets the page write a line of its own (a forged "[ERROR]" line).
TEST_F(CallObjectTest, PageTextsNeitherCutNorForgeLogLines) {
  auto plugin = install("4.2.1", qentest::sdkFolder());
  auto run = runInProcess(plugin, R"JS(
var forged = "\r\n2026-Dec-14 12:00:00.000001 [     1] [ERROR] [     api]\tforged";
var el = embed("application/x-tellurion", {room: "r" + forged}, {});
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("ControlPluginInited", function () {
  el.sendDTMFKey(0);
  el.setUserAgent("agent\u0000" + forged);
  el.selectCamera("cam" + forged);
  el.addParam("note" + forged, "v\n" + forged);
  el.startCall("bob@127.0.0.1" + forged);
  setTimeout(function () { el.stopCall(); el.setUsername("Later-line"); exit(0); }, 200);
});
)JS");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string files = hosttest::readAllFiles(tltest::companyFolder());
  for (const char raw : {'\0', '\r'}) {
    const std::size_t at = files.find(raw);
    EXPECT_EQ(at, std::string::npos) << files.substr(files.rfind('\n', at) + 1, 300);
  }
  std::istringstream lines(files);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("2026-Dec-14 12:00:00.000001 [", 0), 0u) << line;
  }
  for (const char* shown : {"sendDTMFKey(\\x00)", "agent\\x00\\r\\n2026-Dec-14", "cam\\r\\n2026-Dec-14",
                            "bob@127.0.0.1\\r\\n2026-Dec-14", "setUsername(Later-line)"}) {
    EXPECT_NE(files.find(shown), std::string::npos) << shown;
  }
}

}  // namespace
