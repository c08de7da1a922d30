// The engine's own lines (category "qen", written on the caller's thread) as the log's readers
// know them: each names the engine operation it belongs to, in the operation's order.
#include "PlatformInfo.h"
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using qentest::EventRecorder;
using qentest::QENSim;

namespace {

// "<function>|<level>|<text>" of every "qen" line that this thread wrote after `from` bytes of the log.
std::vector<std::string> engineLinesOfThisThread(std::size_t from) {
  const std::string log = tltest::readLog(tltest::openLogPath()).substr(from);
  const std::string thread = std::to_string(tl::platform::currentThreadId());
  // <time> [tid] [level] [qen]\t[file:line - function]\ttext
  const std::regex line(R"(^[^[]*\[ *(\d+)\] \[ *(\w+) *\] \[ *qen\]\t\[[^ ]+ - ([^\]]+)\]\t(.*)$)");
  const std::regex handle(R"((coreHandle: |mCallHandle: )-?\d+)");
  const std::string sdkPath = "QEN SDK path " + qentest::sdkFolder();
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (!std::regex_match(text, m, line) || m[1] != thread) continue;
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

// Fails if the engine's lines leave the order and function names its log's readers rely on:
// "Calling shutdown"/"After shutdown" anywhere but once in destroy (init and the destructor wrote
// them too), "stopCall" under a helper's name, or a part of the engine writing
// under its own class (QENSdkConfig::addAppParam, QENDevices::add) in place of the operation.
TEST(QENWrapperLogLinesTest, InitCallStopCallDestroyWriteTheOperationsLinesInOrder) {
  tltest::dataHome();
  QENSim sim;
  EventRecorder recorder;
  std::vector<std::string> lines;
  {
    auto engine = QENWrapper::create(qentest::sdkFolder());
    engine->setCallback(recorder.callback());
    const std::size_t from = tltest::readLog(tltest::openLogPath()).size();
    ASSERT_EQ(engine->init({{"user", "alice"}}), 0);
    ASSERT_EQ(engine->startCall("bob@example.com"), 0);
    ASSERT_TRUE(recorder.waitFor(TLRN_AVC_CALL_CONNECTED));
    engine->stopCall();
    EXPECT_EQ(engine->destroy(), 0);
    engine.reset();
    lines = engineLinesOfThisThread(from);
  }
  // init, then the call placed and stopped, destroy and the destructor after it.
  const std::vector<std::string> expected = {
      "QENWrapper::init|DEBUG|QENWrapper init",
      "QENWrapper::init|INFO|QEN SDK path <sdk>/libQENSdk.so",
      "QENWrapper::init|INFO|QEN SDK loaded",
      "QENWrapper::addAppParam|INFO|Param added. Key: user, Value: alice",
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

}  // namespace
