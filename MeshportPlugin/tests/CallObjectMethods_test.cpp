// The call object's page methods as the stand-in SDK receives them: for each method, the SDK
// entry point it reaches with its arguments, or the configuration value it hands over.
#include "CallObjectPages.h"
#include "QENSimHarness.h"
#include "TestEnvironment.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using calltest::install;
using calltest::runInProcess;
using Args = std::vector<std::string>;

// Two devices of each kind, so that choosing the second one changes what the SDK is given.
const char* const kTwoOfEachDevice = R"({"stepDelayMs": 20, "devices": {
  "microphones": [{"name": "mic-0", "description": "Mic A"}, {"name": "mic-1", "description": "Mic B"}],
  "speakers": [{"name": "spk-0", "description": "Speaker A"}, {"name": "spk-1", "description": "Speaker B"}],
  "cameras": [{"name": "cam-0", "description": "Camera A"}, {"name": "cam-1", "description": "Camera B"}],
  "monitors": [{"name": "monitor-0", "description": "Screen A"}, {"name": "monitor-1", "description": "Screen B"}]}})";

// True when `part` stands, without gaps and in order, somewhere in `whole`.
bool containsRun(const Args& whole, const Args& part) {
  return part.empty() || std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

class CallObjectMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::dataHome();
    mSim.reset();
    mSim.loadScenario(kTwoOfEachDevice);
    // No company folder yet when this is the first test of the process.
    if (boost::filesystem::exists(tltest::companyFolder())) mLogBefore = allLogs().size();
  }
  static std::string allLogs() { return calltest::tlLogs(tltest::companyFolder()); }
  // What this test logged: the process's log file is shared by every test that runs in it.
  std::string log() { return allLogs().substr(mLogBefore); }
  // The logged calls of `fn` whose arguments after the core handle hold `run`.
  size_t callsWith(const std::string& fn, const Args& run) {
    size_t n = 0;
    for (const Args& args : mSim.calls(fn)) {
      if (!args.empty() && containsRun(Args(args.begin() + 1, args.end()), run)) ++n;
    }
    return n;
  }

  qentest::QENSim mSim;
  size_t mLogBefore = 0;
};

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Fails if a page method reaches the wrong client operation (a speaker chosen as the microphone,
// a key or a volume changed on the way), passes its arguments wrongly or out of order, reaches
// anything before "init" bound the client, or misses its call line (written before and after
// "init" alike).
TEST_F(CallObjectMethodsTest, PageMethodsForwardToTheClient) {
  enum class When { Bound, InCall, AfterStatistics };
  struct Case {
    const char* call;  // the page's call
    const char* line;  // its call text inside "[[js-->plugin: ...]]"; "" when it has none
    When when;         // once the client is bound, during the connected call, or at its end
    const char* fn;    // the SDK entry point reached; "" when the configuration shows it
    Args args;        // arguments that entry point got after the core, or {configuration key, value}
    size_t sdkCalls = 1;  // calls of the entry point for one page call
  };
  auto plugin = install("4.2.1", qentest::sdkFolder());
  const std::string chime = plugin.versionFolder + "/res/chime.wav";
  const std::vector<Case> cases = {
      {"setUsername('u1')", "setUsername(u1)", When::Bound, "", {"5", "u1"}},
      {"setAuthorizationName('a1')", "setAuthorizationName(a1)", When::Bound, "", {"7", "a1"}},
      {"setPassword('p1')", "setPassword *****", When::Bound, "", {"8", "p1"}},
      {"setUserAgent('ua1')", "setUserAgent(ua1)", When::Bound, "", {"20", "ua1"}},
      {"setCallrate(768)", "setQuality(768)", When::Bound, "", {"10", "768"}},
      {"setEnableSVC(true)", "setEnableSVC(true)", When::Bound, "", {"18", "true"}},
      {"encryptCall(true)", "encryptCall(true)", When::Bound, "", {"11", "auto"}},
      {"setLogLevel('DEBUG')", "setLogLevel(DEBUG)", When::Bound, "", {"19", "DEBUG"}},
      {"enableContent(true)", "", When::Bound, "", {"54", "true"}},
      // Before "init" the parameter waits for the client's start; afterwards it reaches the client.
      {"addParam('qos', 'true')", "addParam()", When::Bound, "", {"25", "true"}},
      // With SVC on and no tunnel, the SDK's call rate is the second number.
      {"setMaxCallrates(1000, 2000, 3000, 4000)", "setMaxCallrates(1000, 2000, 3000, 4000)", When::Bound, "",
       {"10", "2000"}},
      {"setMicrophoneVolume(40)", "setMicrophoneVolume(40)", When::Bound, "SetMicphoneVolume", {"40"}},
      {"setSpeakerVolume(60)", "setSpeakerVolume(60)", When::Bound, "SetSpeakerVolume", {"60"}},
      {"muteSpeaker(true)", "muteSpeaker(true)", When::Bound, "SetSpeakerVolume", {"0"}},
      {"enableMicrophoneTest(true)", "setEnableMicrophoneTest(true)", When::Bound, "EnableMicrophoneTest", {"1"}},
      {"getCurrentMicVolume()", "", When::Bound, "GetCurrentMicVolume", {}},
      {"startCamera()", "startCamera()", When::Bound, "StartCamera", {}},
      {"stopCamera()", "stopCamera()", When::Bound, "StopCamera", {}},
      {"speakerTest()", "speakerTest()", When::Bound, "StartPlayAlert", {chime, "0", "0"}},
      // The SDK is given the pair; the other device of the pair stays as it was.
      {"selectMicrophone('mic-1')", "selectMic(mic-1)", When::Bound, "SetAudioDevice", {"mic-1", "spk-0"}},
      {"selectSpeaker('spk-1')", "selectSpeaker: spk-1", When::Bound, "SetAudioDevice", {"mic-1", "spk-1"}},
      {"selectCamera('cam-1')", "selectCamera(cam-1)", When::Bound, "SetVideoDevice", {"cam-1"}},
      // The chosen monitor is what the content that starts later shows.
      {"selectDisplay('monitor-1')", "selectMonitor(monitor-1)", When::Bound, "StartContent", {"monitor-1", "0"}},
      {"startCall('sip:room@example.com')", "startCall(sip:room@example.com)", When::Bound, "PlaceCall",
       {"sip:room@example.com"}},
      {"sendDTMFKey('5')", "sendDTMFKey(5)", When::InCall, "SendDTMFKey", {"6"}},
      {"muteMicrophone(true)", "muteAudio(true)", When::InCall, "MuteMic", {"1"}},
      {"muteSelfVideo(true)", "muteVideo(true)", When::InCall, "MuteLocalVideo", {"1"}},
      {"startContent()", "startContent()", When::InCall, "StartContent", {}},
      {"stopContent()", "stopContent()", When::InCall, "StopContent", {}},
      // The statistics are read in two calls: their count, then the records.
      {"getMediaStats()", "", When::InCall, "GetMediaStatistics", {}, 2},
      {"stopCall()", "stopCall()", When::AfterStatistics, "TerminateCall", {}},
  };
  std::string all, bound, inCall, end;
  for (const Case& c : cases) {
    const std::string statement = std::string("el.") + c.call + ";\n";
    all += statement;
    (c.when == When::Bound ? bound : c.when == When::InCall ? inCall : end) += statement;
  }
  auto run = runInProcess(plugin, "var el = embed('application/x-tellurion', {room: 'r'}, {});\n"
                                  "function all() {\n" + all + "}\n"
                                  "function bound() {\n" + bound + "}\n"
                                  "function inCall() {\n" + inCall + "}\n"
                                  "function end() {\n" + end + "}\n" + R"JS(
var connected = false;
el.addEventListener("onPluginReady", function () { all(); el.onCallbacksRegistered(); });
el.addEventListener("ControlPluginInited", function () { bound(); });
el.addEventListener("callStatus", function (status) {
  if (status === 2011 && !connected) { connected = true; inCall(); }
});
el.addEventListener("callStatistics", function () { end(); setTimeout(function () { exit(0); }, 300); });
)JS");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string text = log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    if (*c.line != '\0') {
      EXPECT_EQ(count(text, std::string("[[js-->plugin: ") + c.line + "]]"), 2u);
    }
    if (*c.fn != '\0') {
      // Once: the same call before "init" reached nothing.
      EXPECT_EQ(callsWith(c.fn, c.args), c.sdkCalls);
    } else {
      const Args history = mSim.configHistory(std::stoi(c.args[0]));
      EXPECT_NE(std::find(history.begin(), history.end(), c.args[1]), history.end())
          << ::testing::PrintToString(history);
    }
  }
  for (const char* answer : {"selectMic() = 1004)", "selectSpeaker() = 1004)", "selectCamera() = 1004)",
                             "selectMonitor() = 1004)"}) {
    EXPECT_EQ(count(text, std::string("[[plugin-->js: ") + answer + "]]"), 2u) << answer;
  }
}

// Fails if the four rates of "setMaxCallrates" are taken in another order: each one must be the
// SDK's call rate in its own case of SVC and road (direct or through the tunnel).
TEST_F(CallObjectMethodsTest, EachMaximumCallRateServesItsOwnCase) {
  // The tunnelled call's worker looks for a proxy; keep it off the machine's WPAD.
  ::setenv("TL_PROXY_AUTODETECT", "0", 1);
  auto plugin = install("4.2.1", qentest::sdkFolder());
  auto run = runInProcess(plugin, R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
function rates() { el.setMaxCallrates(1000, 2000, 3000, 4000); }
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("ControlPluginInited", function () {
  el.setEnableSVC(false); rates();
  el.setEnableSVC(true); rates();
  // The road is chosen as the call is placed: from here on the tunnel's rates apply.
  el.startCall("tunnel:room@127.0.0.1:9");
  el.setEnableSVC(false); rates();
  exit(0);
});
)JS");
  ::unsetenv("TL_PROXY_AUTODETECT");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  // AVC direct, SVC direct, SVC through the tunnel, AVC through the tunnel.
  const Args history = mSim.configHistory(10);
  EXPECT_TRUE(containsRun(history, {"1000", "2000", "4000", "3000"})) << ::testing::PrintToString(history);
}

}  // namespace
