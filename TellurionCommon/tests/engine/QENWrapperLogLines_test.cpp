// The engine's own lines (category "qen", written on the caller's thread) as the log's readers
// know them: each names the engine operation it belongs to, in the operation's order; and the
// event thread's lines (category "event"), each under the loop that writes them.
#include "PlatformInfo.h"
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using qentest::EventRecorder;
using qentest::QENSim;

namespace {

// "<function>|<level>|<text>" of every line of `category` written after `from` bytes of the log:
// by this thread, or by any other thread when `thisThread` is false.
std::vector<std::string> engineLines(std::size_t from, const std::string& category = "qen", bool thisThread = true) {
  const std::string log = tltest::readLog(tltest::openLogPath()).substr(from);
  const std::string thread = std::to_string(tl::platform::currentThreadId());
  // <time> [tid] [level] [category]\t[file:line - function]\ttext
  const std::regex line(R"(^[^[]*\[ *(\d+)\] \[ *(\w+) *\] \[ *)" + category + R"(\]\t\[[^ ]+ - ([^\]]+)\]\t(.*)$)");
  const std::regex handle(R"((coreHandle: |mCallHandle: )-?\d+)");
  const std::string sdkPath = "QEN SDK path " + qentest::sdkFolder();
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (!std::regex_match(text, m, line) || (thisThread && m[1] != thread)) continue;
    // Handles and the folder differ from run to run.
    std::string message = std::regex_replace(m[4].str(), handle, "$1<n>");
    if (message.rfind(sdkPath, 0) == 0) message = "QEN SDK path <sdk>" + message.substr(sdkPath.size());
    lines.push_back(m[3].str() + "|" + m[2].str() + "|" + message);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// An engine's whole life with one call: init, the call placed and connected, stopCall, destroy
// and the destructor. `from`: the log's size before it began.
void initCallStopCallDestroy(std::size_t& from) {
  tltest::dataHome();
  QENSim sim;
  EventRecorder recorder;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  engine->setCallback(recorder.callback());
  from = tltest::readLog(tltest::openLogPath()).size();
  ASSERT_EQ(engine->init({{"user", "alice"}}), 0);
  ASSERT_EQ(engine->startCall(CallAddress("bob@example.com")), 0);
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_CALL_CONNECTED));
  engine->stopCall();
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if the engine's lines leave the order and function names its log's readers rely on:
// "Calling shutdown"/"After shutdown" anywhere but once in destroy (init and the destructor wrote
// them too), "stopCall" under a helper's name, or a part of the engine writing
// under its own class (QENSdkConfig::addAppParam, QENDevices::add) in place of the operation.
TEST(QENWrapperLogLinesTest, InitCallStopCallDestroyWriteTheOperationsLinesInOrder) {
  std::size_t from = 0;
  ASSERT_NO_FATAL_FAILURE(initCallStopCallDestroy(from));
  const std::vector<std::string> lines = engineLines(from);
  // init, then the call placed and stopped, destroy and the destructor after it.
  const std::vector<std::string> expected = {
      "QENWrapper::init|DEBUG|QENWrapper init",
      "QENWrapper::init|INFO|QEN SDK path <sdk>/libQENSdk.so",
      "QENWrapper::init|INFO|QEN SDK loaded",
      "QENWrapper::addAppParam|INFO|Param added. Key: user, Value: *****",
      "QENWrapper::addAppParam|DEBUG|Browser setting user name = alice",
      "QENWrapper::init|INFO|Initializing QEN SDK. Version: QENSim 1.0.0",
      "QENWrapper::init|INFO|QEN initialized successfully.  coreHandle: <n>",
      "QENWrapper::init|DEBUG|Unsupported type right now",
      "QENWrapper::repopulateDevices|INFO|repopulateDevices called with device type = 1",
      "QENWrapper::clearDevices|INFO|clearDevices called with device type = 1",
      "QENWrapper::getDeviceEnum|INFO|New deviceSize: 1",
      "QENWrapper::addDevice|INFO|addDevice: 1, mic-0, Built-in Microphone",
      "QENWrapper::setMicrophone|INFO|setMicrophone: mic-0",
      "QENWrapper::repopulateDevices|INFO|repopulateDevices called with device type = 2",
      "QENWrapper::clearDevices|INFO|clearDevices called with device type = 2",
      "QENWrapper::getDeviceEnum|INFO|New deviceSize: 1",
      "QENWrapper::addDevice|INFO|addDevice: 2, spk-0, Built-in Speakers",
      "QENWrapper::setSpeaker|INFO|setSpeaker: spk-0",
      "QENWrapper::repopulateDevices|INFO|repopulateDevices called with device type = 3",
      "QENWrapper::clearDevices|INFO|clearDevices called with device type = 3",
      "QENWrapper::getDeviceEnum|INFO|New deviceSize: 1",
      "QENWrapper::addDevice|INFO|addDevice: 3, cam-0, Integrated Camera",
      "QENWrapper::setCamera|INFO|setCamera: cam-0",
      "QENWrapper::repopulateDevices|INFO|repopulateDevices called with device type = 4",
      "QENWrapper::clearDevices|INFO|clearDevices called with device type = 4",
      "QENWrapper::getDeviceEnum|INFO|New deviceSize: 1",
      "QENWrapper::addDevice|INFO|addDevice: 4, monitor-0, Monitor 1 (1920x1080)",
      "QENWrapper::setDisplay|INFO|setDisplay: monitor-0",
      "QENWrapper::setSpeakerVolume|DEBUG|setSpeakerVolume: Setting speaker volume to 70",
      "QENWrapper::startCamera|INFO|startCamera called",
      "QENWrapper::startCamera|INFO|startCamera succeeded.",
      "QENWrapper::init|DEBUG|QEN init complete",
      "QENWrapper::startCall|DEBUG|Asked to place call to : bob@example.com",
      "QENWrapper::startCall|DEBUG|PlaceCall returned mCallHandle: <n>with returned error: 0",
      "QENWrapper::stopCall|INFO|stopCall",
      "QENWrapper::reset|DEBUG|",
      "QENWrapper::muteSelfVideo|DEBUG|muteSelfVideo: false",
      "QENWrapper::destroy|INFO|destroy called",
      "QENWrapper::stopCall|INFO|stopCall",
      "QENWrapper::stopCall|WARN|The call is not yet started",
      "QENWrapper::stopCamera|INFO|stopCamera called",
      "QENWrapper::stopCamera|INFO|stopCamera succeeded.",
      "QENWrapper::destroy|DEBUG|Unregistering the client with QEN",
      "QENWrapper::destroy|DEBUG|Destroying core handle",
      "QENWrapper::destroy|INFO|QEN deinitialized",
      "QENWrapper::shutdown|DEBUG|Calling shutdown",
      "QENWrapper::shutdown|DEBUG|After shutdown",
      "QENWrapper::destroy|INFO|destroy done",
      "QENWrapper::~QENWrapper|DEBUG|QENWrapper destructor called",
      "QENWrapper::destroy|INFO|destroy called",
      "QENWrapper::destroy|INFO|QENWrapper is not inited....returning",
      "QENWrapper::~QENWrapper|DEBUG|QENWrapper destructor finished",
  };
  EXPECT_EQ(joined(lines), joined(expected));
}

// Fails if a stop that waits for the engine (a placement holds it, here kept inside the SDK)
// writes its "stopCall" line only once it has the engine: the log must show that a stop was
// asked for while the call in progress held it up.
TEST(QENWrapperLogLinesTest, AStopWaitingBehindACallInProgressShowsAtOnce) {
  tltest::dataHome();
  QENSim sim;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  ASSERT_EQ(engine->init({}), 0);
  const std::size_t from = tltest::readLog(tltest::openLogPath()).size();
  sim.hold("PlaceCall");
  std::future<int> placing = std::async(std::launch::async, [&] { return engine->startCall(CallAddress("bob@example.com")); });
  ASSERT_TRUE(sim.waitUntilHeld("PlaceCall"));
  std::future<int> stopping = std::async(std::launch::async, [&] { return engine->stopCall(); });
  const std::string stop = "QENWrapper::stopCall|INFO|stopCall";
  const bool shownWhileWaiting = tltest::waitUntil([&] {
    const std::vector<std::string> lines = engineLines(from, "qen", false);
    return std::find(lines.begin(), lines.end(), stop) != lines.end();
  });
  sim.letGo("PlaceCall");
  EXPECT_EQ(placing.get(), 0);
  EXPECT_EQ(stopping.get(), 0);  // it ended the call placed before it
  EXPECT_TRUE(shownWhileWaiting) << joined(engineLines(from, "qen", false));
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if a line of the event thread names a part of the engine (QENEventPump::run/stop) in
// place of the loop its readers search for, or if the loop's start and end lines do not frame the
// events it hands on.
TEST(QENWrapperLogLinesTest, TheEventThreadsLinesAreTheLoopsFromItsStartToItsEnd) {
  std::size_t from = 0;
  ASSERT_NO_FATAL_FAILURE(initCallStopCallDestroy(from));
  const std::vector<std::string> lines = engineLines(from, "event", false);
  const std::string starting = "QENWrapper::EventThreadLoop|INFO|Starting EventThreadLoop...";
  const std::string quitting = "QENWrapper::EventThreadLoop|INFO|Quitting EventThreadLoop...";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), starting) << joined(lines);
  const auto end = std::find(lines.begin(), lines.end(), quitting);
  ASSERT_NE(end, lines.end()) << joined(lines);
  bool connected = false;
  for (auto l = lines.begin(); l != end; ++l) {
    // The loop's own lines, and each event's record that it writes through logEvent.
    EXPECT_TRUE(l->rfind("QENWrapper::EventThreadLoop|", 0) == 0 || l->rfind("QENWrapper::logEvent|", 0) == 0) << *l;
    connected = connected || *l == "QENWrapper::EventThreadLoop|INFO|Sending the event to listeners:  "
                                   "VNTR_QEN_SIP_CALL_UAC_CONNECTED";
  }
  EXPECT_TRUE(connected) << joined(lines);
}

// Fails if a display name is read as an address ("Support: help@corp.example" shown as
// "Support:*****@corp.example", user "Support" with a password), or if the address a name holds
// in an address's own form shows its password.
TEST(QENWrapperLogLinesTest, DisplayNamesAreShownAsNames) {
  tltest::dataHome();
  QENSim sim;
  sim.loadScenario(R"({"stepDelayMs": 5, "calls": {"default": {"outcome": "connect", "remoteStreams": 0,
      "afterConnect": [{"delayMs": 0, "type": 31, "peerName": "sip:carol:Peer-secret@host",
                        "callerDisplayName": "Support: help@corp.example",
                        "calleeDisplayName": "Bob (Sales): bob@example.com",
                        "remoteVideoDisplayName": "Ann: ann@corp.example"},
                       {"delayMs": 0, "type": 31, "peerName": "sip:dave:Blank-one Blank-two@host",
                        "remoteVideoDisplayName": "sip:dave:Blank-one Blank-two@host"}]}}})");
  EventRecorder recorder;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  engine->setCallback(recorder.callback());
  const std::size_t from = tltest::readLog(tltest::openLogPath()).size();
  ASSERT_EQ(engine->init({{"user", "alice"}}), 0);
  ASSERT_EQ(engine->startCall(CallAddress("bob@example.com")), 0);
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_CALL_CONNECTED));
  std::string update;
  std::string named;  // a party named by its address
  EXPECT_TRUE(tltest::waitUntil([&] {
    for (const std::string& line : engineLines(from, "event", false)) {
      if (line.find("Event type = VNTR_QEN_REMOTE_VIDEO_DISPLAYNAME_UPDATE") == std::string::npos) continue;
      (line.find("sip:dave:") != std::string::npos ? named : update) = line;
    }
    return !update.empty() && !named.empty();
  }));
  EXPECT_NE(update.find("Peer Name = sip:carol:*****@host, Caller display name = Support: help@corp.example, "
                        "Callee display name = Bob (Sales): bob@example.com, Remote Video display name = Ann: "
                        "ann@corp.example, "),
            std::string::npos)
      << update;
  EXPECT_EQ(update.find("Peer-secret"), std::string::npos) << update;
  // A display name that repeats the peer's address is read as that address: a password with a
  // blank, which free text ends at, is masked whole.
  EXPECT_NE(named.find("Remote Video display name = sip:dave:*****@host, "), std::string::npos) << named;
  EXPECT_EQ(named.find("Blank-"), std::string::npos) << named;
  engine->stopCall();
  EXPECT_EQ(engine->destroy(), 0);
}

}  // namespace
