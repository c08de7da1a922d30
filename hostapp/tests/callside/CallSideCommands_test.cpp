// The assembled call side in this process: the host's router, the real call client and engine,
// and the stand-in SDK, whose call log shows what each page command did.
#include "AVCEntity.h"
#include "AppMessageHandler.h"
#include "MessageBridge.h"
#include "QENSim_Control.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

class RecordingUi : public MessageBridge {
 public:
  void receiveMessage(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(text);
  }
  void sendMessage(const std::string&) override {}
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    return tltest::waitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return std::any_of(received.begin(), received.end(),
                             [&](const std::string& m) { return m.find(needle) != std::string::npos; });
        },
        timeout);
  }
  std::mutex mutex;
  std::vector<std::string> received;
};

// The stand-in SDK as the engine loaded it (dlopen of the same path gives the same library).
class SdkControl {
 public:
  SdkControl() {
    mHandle = ::dlopen(QENSDK_PATH, RTLD_NOW);
    if (mHandle == nullptr) return;
    mGetCallLog = reinterpret_cast<QENSIM_GetCallLog_Fn>(::dlsym(mHandle, "QENSIM_GetCallLog"));
    mClearCallLog = reinterpret_cast<QENSIM_ClearCallLog_Fn>(::dlsym(mHandle, "QENSIM_ClearCallLog"));
    mGetConfig = reinterpret_cast<QENSIM_GetConfig_Fn>(::dlsym(mHandle, "QENSIM_GetConfig"));
  }
  ~SdkControl() {
    if (mHandle != nullptr) ::dlclose(mHandle);
  }
  bool ok() const { return mGetCallLog != nullptr && mClearCallLog != nullptr && mGetConfig != nullptr; }
  // The configuration list as last handed to the SDK, as JSON text.
  std::string config() {
    int32_t size = 0;
    mGetConfig(nullptr, &size);
    std::string text(static_cast<std::size_t>(size), '\0');
    mGetConfig(text.data(), &size);
    return text.c_str();
  }
  void clear() { mClearCallLog(); }
  // The entry points called since the last clear, with their arguments joined by ",".
  std::vector<std::string> calls() {
    int32_t size = 0;
    mGetCallLog(nullptr, &size);
    std::string text(static_cast<std::size_t>(size), '\0');
    mGetCallLog(text.data(), &size);
    Json::Value log;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.c_str(), text.c_str() + std::strlen(text.c_str()), &log, nullptr);
    std::vector<std::string> out;
    for (const Json::Value& call : log) {
      std::string line = call["fn"].asString() + "(";
      for (Json::ArrayIndex i = 0; i < call["args"].size(); ++i) {
        line += (i ? "," : "") + call["args"][i].asString();
      }
      out.push_back(line + ")");
    }
    return out;
  }

 private:
  void* mHandle = nullptr;
  QENSIM_GetCallLog_Fn mGetCallLog = nullptr;
  QENSIM_ClearCallLog_Fn mClearCallLog = nullptr;
  QENSIM_GetConfig_Fn mGetConfig = nullptr;
};

bool contains(const std::vector<std::string>& calls, const std::string& needle) {
  for (const std::string& c : calls) {
    if (c.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& c : calls) out += c + "\n";
  return out;
}

// Fails if a page command does not reach the engine through router, bridge and client, or if
// commands held before "onCallbacksRegistered" are lost or run after the client's init.
TEST(CallSideCommands, EveryPageCommandReachesTheSdk) {
  // Two devices of each kind, so that selecting the second one is a change the SDK sees.
  const std::string scenario = tltest::makeTempDir("scenario") + "/scenario.json";
  std::ofstream(scenario) << R"({"devices":{
      "microphones":[{"name":"mic-0","description":"First Microphone"},{"name":"mic-1","description":"Second Microphone"}],
      "speakers":[{"name":"spk-0","description":"First Speakers"},{"name":"spk-1","description":"Second Speakers"}],
      "cameras":[{"name":"cam-0","description":"First Camera"},{"name":"cam-1","description":"Second Camera"}]}})";
  ::setenv("QENSIM_SCENARIO", scenario.c_str(), 1);
  SdkControl sdk;
  ASSERT_TRUE(sdk.ok()) << ::dlerror();
  auto router = std::make_shared<AppMessageHandler>(HOST_FOLDER);
  auto ui = std::make_shared<RecordingUi>();
  router->registerMessageBridge(ui, TARGET_UI);
  auto send = [&](const std::string& name, const std::string& params = "") {
    std::string text = R"({"target":"avcClient","name":")" + name + "\"";
    if (!params.empty()) text += R"(,"params":)" + params;
    router->handle(TARGET_HOST, text + "}");
  };

  // Held by the router until the call side registers its bridge, then run before init.
  send("addParam", R"({"key":"user","value":"held-user"})");
  auto entity = std::make_shared<AVCEntity>(HOST_FOLDER);
  entity->setMessageHandler(router);
  ASSERT_EQ(entity->init(), 0);
  ASSERT_TRUE(ui->waitFor("\"popCameras\"", 10s));
  const std::string setup = sdk.config();
  EXPECT_NE(setup.find("held-user"), std::string::npos) << setup;

  struct Case {
    const char* name;
    std::string params;
    std::string call;  // text that the SDK's call log (or, for settings, its configuration) shows
  };
  const std::vector<Case> cases = {
      {"setUsername", R"({"name":"alice"})", "alice"},
      {"setPassword", R"({"password":"pw-123"})", "pw-123"},
      {"setAuthorizationName", R"({"name":"auth-dom"})", "auth-dom"},
      {"setCallrate", R"({"rate":768})", "768"},
      {"enableSVC", R"({"enable":true})", "UpdateConfig"},
      {"encryptCall", R"({"encrypt":true})", "RegisterClient"},
      {"setLogLevel", R"({"level":"WARN"})", "\"WARN\""},
      {"setUserAgent", R"({"userAgent":"Agent/7"})", "Agent/7"},
      {"selectMicrophone", R"({"mic":"Second Microphone"})", "Second Microphone"},
      {"selectSpeaker", R"({"speaker":"Second Speakers"})", "Second Speakers"},
      {"selectCamera", R"({"camera":"Second Camera"})", "Second Camera"},
      {"stopCamera", "", "StopCamera"},
      {"startCamera", "", "StartCamera"},
      {"setMicrophoneVolume", R"({"volume":33})", "33"},
      {"setSpeakerVolume", R"({"volume":44})", "44"},
      {"getMicrophoneVolume", "", "Volume"},
      {"getSpeakerVolume", "", "Volume"},
      {"getCurrentMicVolume", "", "GetCurrentMicVolume"},
      {"enableMicrophoneTest", R"({"enable":true})", "Microphone"},
      {"speakerTest", "", "StartPlayAlert"},
      {"startCall", R"({"address":"commands@example.test"})", "commands@example.test"},
      {"muteMicrophone", R"({"mute":true})", "MuteMic("},
      {"muteSelfVideo", R"({"mute":true})", "Mute"},
      {"muteSpeaker", R"({"mute":true})", "Volume"},
      {"sendDTMFKey", R"({"key":"5#"})", "DTMF"},
      {"getMediaStats", "", "Stat"},
      {"sendKeyFrameReqFn", R"({"reqstreamid":"2","reqmediatype":1})", "KeyFrame"},
      {"enableContent", R"({"enable":true})", "UpdateConfig"},
      {"startContent", "", "Content"},
      {"stopContent", "", "Content"},
      {"stopCall", "", "Call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdk.clear();
    send(c.name, c.params);
    if (std::string(c.name) == "startCall") {
      ASSERT_TRUE(ui->waitFor("\"status\":2011", 10s));
    }
    if (std::string(c.name) == "getMediaStats") {  // collected on the client's worker thread
      ASSERT_TRUE(ui->waitFor("\"callStatistics\"", 10s));
    }
    // The engine's event thread calls into the SDK too, so a read of the call log can meet it
    // growing and come back short: read again until the call shows or the deadline passes.
    std::vector<std::string> calls;
    std::string config;
    EXPECT_TRUE(tltest::waitUntil(
        [&] {
          calls = sdk.calls();
          config = sdk.config();
          return contains(calls, c.call) || config.find(c.call) != std::string::npos;
        },
        5s))
        << "wanted " << c.call << " in:\n" << joined(calls) << config;
  }

  // A later router gets the events, but the bridges stay registered with the first one only.
  auto laterRouter = std::make_shared<AppMessageHandler>(HOST_FOLDER);
  auto laterUi = std::make_shared<RecordingUi>();
  laterRouter->registerMessageBridge(laterUi, TARGET_UI);
  entity->setMessageHandler(laterRouter);
  EXPECT_FALSE(laterRouter->hasBridge(TARGET_AVC_CLIENT));
  EXPECT_FALSE(laterRouter->hasBridge(TARGET_MEDIA_SOCKET));
  send("muteMicrophone", R"({"mute":false})");
  EXPECT_TRUE(laterUi->waitFor("\"micMuteUI\"", 10s));

  entity->destroy();
  entity.reset();
}

// Fails if "tryProxyCredentials" without "params" still hands empty credentials to the tunnel,
// which would end a pending proxy prompt as if the user had cancelled it.
TEST(CallSideCommands, ProxyCredentialsWithoutParamsDoNothing) {
  auto router = std::make_shared<AppMessageHandler>(HOST_FOLDER);
  router->registerMessageBridge(std::make_shared<RecordingUi>(), TARGET_UI);
  auto entity = std::make_shared<AVCEntity>(HOST_FOLDER);
  entity->setMessageHandler(router);
  ASSERT_EQ(entity->init(), 0);
  auto send = [&](const std::string& text) { router->handle(TARGET_HOST, text); };
  const std::string handedOver = "Trying out the proxy credentials: username:";
  const std::string logPath = tltest::openLogPath();

  size_t before = tltest::readLog(logPath).size();
  send(R"({"target":"avcClient","name":"tryProxyCredentials"})");
  EXPECT_EQ(tltest::readLog(logPath).find(handedOver, before), std::string::npos);

  // With "params", even without its members, the page's answer reaches the tunnel.
  before = tltest::readLog(logPath).size();
  send(R"({"target":"avcClient","name":"tryProxyCredentials","params":{"username":"proxy-user"}})");
  EXPECT_NE(tltest::readLog(logPath).find(handedOver + "proxy-user", before), std::string::npos);
  before = tltest::readLog(logPath).size();
  send(R"({"target":"avcClient","name":"tryProxyCredentials","params":{}})");
  EXPECT_NE(tltest::readLog(logPath).find(handedOver, before), std::string::npos);

  entity->destroy();
  entity.reset();
}

// Fails if tearing down a call side that was never built touches what does not exist.
TEST(CallSideCommands, AnEntityNeverBuiltStopsNothing) {
  AVCEntity entity(HOST_FOLDER);
  entity.setMessageHandler(nullptr);
  entity.destroy();
}
}  // namespace
