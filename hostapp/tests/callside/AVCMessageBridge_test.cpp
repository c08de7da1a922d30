// The page bridge: command table against a mock call client, events against a recording router.
#include "AVCMessageBridge.h"

#include "PageMessageLine.h"
#include "TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using ::testing::_;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrictMock;
using ::testing::Throw;

class MockClient : public AVCClient {
 public:
  MOCK_METHOD(int, init, ((std::map<std::string, std::string>)), (override));
  MOCK_METHOD(int, destroy, (), (override));
  MOCK_METHOD(int, setUsername, (const std::string&), (override));
  MOCK_METHOD(int, setPassword, (const std::string&), (override));
  MOCK_METHOD(int, setAuthorizationName, (const std::string&), (override));
  MOCK_METHOD(int, setUserAgent, (const std::string&), (override));
  MOCK_METHOD(int, setCallrate, (int), (override));
  MOCK_METHOD(int, enableSVC, (bool), (override));
  MOCK_METHOD(int, setTunnelMode, (bool), (override));
  MOCK_METHOD(int, encryptCall, (bool), (override));
  MOCK_METHOD(int, setMaxCallrates, (int, int, int, int), (override));
  MOCK_METHOD(int, startCall, (CallAddress), (override));
  MOCK_METHOD(int, stopCall, (), (override));
  MOCK_METHOD(int, startContent, (), (override));
  MOCK_METHOD(int, stopContent, (), (override));
  MOCK_METHOD(int, sendMediaStats, (), (override));
  MOCK_METHOD(int, sendDTMFKey, (char), (override));
  MOCK_METHOD(int, muteMicrophone, (bool), (override));
  MOCK_METHOD(int, muteSelfVideo, (bool), (override));
  MOCK_METHOD(int, muteSpeaker, (bool), (override));
  MOCK_METHOD(int, setMicrophoneVolume, (int), (override));
  MOCK_METHOD(int, setSpeakerVolume, (int), (override));
  MOCK_METHOD(int, getMicrophoneVolume, (), (override));
  MOCK_METHOD(int, getSpeakerVolume, (), (override));
  MOCK_METHOD(int, getCurrentMicVolume, (), (override));
  MOCK_METHOD(int, enableMicrophoneTest, (bool), (override));
  MOCK_METHOD(int, playAudioChime, (const std::string&), (override));
  MOCK_METHOD(int, startCamera, (), (override));
  MOCK_METHOD(int, stopCamera, (), (override));
  MOCK_METHOD(int, startPlayRingtone, (bool), (override));
  MOCK_METHOD(int, setMicrophone, (std::string), (override));
  MOCK_METHOD(int, setSpeaker, (std::string), (override));
  MOCK_METHOD(int, setCamera, (std::string), (override));
  MOCK_METHOD(int, setDisplay, (std::string), (override));
  MOCK_METHOD(int, enableContent, (bool), (override));
  MOCK_METHOD(int, setLogLevel, (std::string), (override));
  MOCK_METHOD(int, sendKeyFrameReqFn, (int, int), (override));
  MOCK_METHOD(int, renderStream, (StreamRenderInfo), (override));
  MOCK_METHOD(int, setIgnoreMuteRemainder, (), (override));
};

class RecordingRouter : public MessageHandler {
 public:
  void handle(int target, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.emplace_back(target, text);
  }
  std::vector<std::pair<int, std::string>> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(sent, {});
  }
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> sent;
};

struct BridgeTest : ::testing::Test {
  void SetUp() override {
    bridge->setAVCClient(client);
    bridge->setMessageHandler(router);
  }
  std::shared_ptr<StrictMock<MockClient>> client = std::make_shared<StrictMock<MockClient>>();
  std::shared_ptr<RecordingRouter> router = std::make_shared<RecordingRouter>();
  std::shared_ptr<AVCMessageBridge> bridge = std::make_shared<AVCMessageBridge>();
};

std::string command(const std::string& name, const std::string& params = "") {
  std::string text = R"({"target":"avcClient","type":"x","name":")" + name + "\"";
  if (!params.empty()) text += R"(,"params":)" + params;
  return text + "}";
}

// Fails if a command reaches the wrong operation, converts its parameters other than the page
// expects, runs with a parameter of a wrong type, or runs without its required parameter.
TEST_F(BridgeTest, CommandsReachTheirOperationWithConvertedParameters) {
  using Expect = std::function<void(StrictMock<MockClient>&)>;
  struct Case {
    const char* name;
    std::string message;
    Expect expect;  // nothing expected: the StrictMock refuses any call
  };
  const Expect none = [](auto&) {};
  const std::vector<Case> cases = {
      {"setUsername", command("setUsername", R"({"name":"alice"})"),
       [](auto& c) { EXPECT_CALL(c, setUsername("alice")); }},
      {"setUsername from a number", command("setUsername", R"({"name":42})"),
       [](auto& c) { EXPECT_CALL(c, setUsername("42")); }},
      {"setUsername from an array", command("setUsername", R"({"name":["a"]})"), none},
      {"setUsername without params", command("setUsername"), none},
      {"setUsername with null name", command("setUsername", R"({"name":null})"), none},
      {"params not an object", command("setUsername", R"(["alice"])"), none},
      {"setPassword", command("setPassword", R"({"password":"s3cret"})"),
       [](auto& c) { EXPECT_CALL(c, setPassword("s3cret")); }},
      {"setAuthorizationName", command("setAuthorizationName", R"({"name":"dom"})"),
       [](auto& c) { EXPECT_CALL(c, setAuthorizationName("dom")); }},
      {"setUserAgent", command("setUserAgent", R"({"userAgent":"UA"})"),
       [](auto& c) { EXPECT_CALL(c, setUserAgent("UA")); }},
      {"setCallrate real", command("setCallrate", R"({"rate":384.9})"),
       [](auto& c) { EXPECT_CALL(c, setCallrate(384)); }},
      {"setCallrate boolean", command("setCallrate", R"({"rate":true})"),
       [](auto& c) { EXPECT_CALL(c, setCallrate(1)); }},
      {"setCallrate text", command("setCallrate", R"({"rate":"384"})"), none},
      {"setCallrate out of range", command("setCallrate", R"({"rate":1e12})"), none},
      {"enableSVC number", command("enableSVC", R"({"enable":2})"),
       [](auto& c) { EXPECT_CALL(c, enableSVC(true)); }},
      {"enableSVC text", command("enableSVC", R"({"enable":"true"})"), none},
      {"setTunnelMode", command("setTunnelMode", R"({"mode":false})"),
       [](auto& c) { EXPECT_CALL(c, setTunnelMode(false)); }},
      {"encryptCall", command("encryptCall", R"({"encrypt":true})"),
       [](auto& c) { EXPECT_CALL(c, encryptCall(true)); }},
      {"setMaxCallrates defaults", command("setMaxCallrates", R"({"maxSVC":768})"),
       [](auto& c) { EXPECT_CALL(c, setMaxCallrates(512, 768, 512, 512)); }},
      {"setMaxCallrates all", command("setMaxCallrates",
                                      R"({"maxAVC":1,"maxSVC":2,"maxAVCTunnel":3,"maxSVCTunnel":4})"),
       [](auto& c) { EXPECT_CALL(c, setMaxCallrates(1, 2, 3, 4)); }},
      {"setMaxCallrates without params", command("setMaxCallrates"), none},
      {"setMaxCallrates wrong type", command("setMaxCallrates", R"({"maxAVC":"1"})"), none},
      {"startCall", command("startCall", R"({"address":"demo@example.test"})"),
       [](auto& c) { EXPECT_CALL(c, startCall(CallAddress("demo@example.test"))); }},
      {"stopCall", command("stopCall"), [](auto& c) { EXPECT_CALL(c, stopCall()); }},
      {"startContent", command("startContent"), [](auto& c) { EXPECT_CALL(c, startContent()); }},
      {"stopContent", command("stopContent"), [](auto& c) { EXPECT_CALL(c, stopContent()); }},
      {"destroy", command("destroy"), [](auto& c) { EXPECT_CALL(c, destroy()); }},
      {"sendDTMFKey", command("sendDTMFKey", R"({"key":"12#"})"),
       [](auto& c) {
         InSequence order;
         EXPECT_CALL(c, sendDTMFKey('1'));
         EXPECT_CALL(c, sendDTMFKey('2'));
         EXPECT_CALL(c, sendDTMFKey('#'));
       }},
      {"sendDTMFKey empty", command("sendDTMFKey", R"({"key":""})"), none},
      {"getMediaStats", command("getMediaStats"), [](auto& c) { EXPECT_CALL(c, sendMediaStats()); }},
      {"muteMicrophone", command("muteMicrophone", R"({"mute":true})"),
       [](auto& c) { EXPECT_CALL(c, muteMicrophone(true)); }},
      {"muteSelfVideo", command("muteSelfVideo", R"({"mute":0})"),
       [](auto& c) { EXPECT_CALL(c, muteSelfVideo(false)); }},
      {"muteSpeaker", command("muteSpeaker", R"({"mute":true})"),
       [](auto& c) { EXPECT_CALL(c, muteSpeaker(true)); }},
      {"setMicrophoneVolume", command("setMicrophoneVolume", R"({"volume":55})"),
       [](auto& c) { EXPECT_CALL(c, setMicrophoneVolume(55)); }},
      {"setSpeakerVolume", command("setSpeakerVolume", R"({"volume":-3})"),
       [](auto& c) { EXPECT_CALL(c, setSpeakerVolume(-3)); }},
      {"getMicrophoneVolume", command("getMicrophoneVolume"),
       [](auto& c) { EXPECT_CALL(c, getMicrophoneVolume()).WillOnce(Return(40)); }},
      {"getSpeakerVolume", command("getSpeakerVolume"),
       [](auto& c) { EXPECT_CALL(c, getSpeakerVolume()).WillOnce(Return(40)); }},
      {"getCurrentMicVolume", command("getCurrentMicVolume"),
       [](auto& c) { EXPECT_CALL(c, getCurrentMicVolume()); }},
      {"enableMicrophoneTest", command("enableMicrophoneTest", R"({"enable":true})"),
       [](auto& c) { EXPECT_CALL(c, enableMicrophoneTest(true)); }},
      {"speakerTest", command("speakerTest"), [](auto& c) { EXPECT_CALL(c, playAudioChime("")); }},
      {"startCamera", command("startCamera"), [](auto& c) { EXPECT_CALL(c, startCamera()); }},
      {"stopCamera", command("stopCamera"), [](auto& c) { EXPECT_CALL(c, stopCamera()); }},
      {"startPlayRingtone", command("startPlayRingtone", R"({"play":true})"),
       [](auto& c) { EXPECT_CALL(c, startPlayRingtone(true)); }},
      {"setLogLevel", command("setLogLevel", R"({"level":"DEBUG"})"),
       [](auto& c) { EXPECT_CALL(c, setLogLevel("DEBUG")); }},
      {"sendKeyFrameReqFn number and text",
       command("sendKeyFrameReqFn", R"({"reqstreamid":2,"reqmediatype":"1"})"),
       [](auto& c) { EXPECT_CALL(c, sendKeyFrameReqFn(2, 1)); }},
      {"sendKeyFrameReqFn signed", command("sendKeyFrameReqFn",
                                           R"({"reqstreamid":"-7","reqmediatype":"+2"})"),
       [](auto& c) { EXPECT_CALL(c, sendKeyFrameReqFn(-7, 2)); }},
      {"sendKeyFrameReqFn bad stream",
       command("sendKeyFrameReqFn", R"({"reqstreamid":"x2","reqmediatype":"1"})"), none},
      {"sendKeyFrameReqFn bad media",
       command("sendKeyFrameReqFn", R"({"reqstreamid":"2","reqmediatype":""})"), none},
      {"sendKeyFrameReqFn out of range",
       command("sendKeyFrameReqFn", R"({"reqstreamid":"2147483648","reqmediatype":"1"})"), none},
      {"enableContent", command("enableContent", R"({"enable":false})"),
       [](auto& c) { EXPECT_CALL(c, enableContent(false)); }},
      {"selectCamera", command("selectCamera", R"({"camera":"Cam \u00e9"})"),
       [](auto& c) { EXPECT_CALL(c, setCamera("Cam \xc3\xa9")); }},
      {"selectMicrophone", command("selectMicrophone", R"({"mic":"Mic"})"),
       [](auto& c) { EXPECT_CALL(c, setMicrophone("Mic")); }},
      {"selectSpeaker", command("selectSpeaker", R"({"speaker":"Spk"})"),
       [](auto& c) { EXPECT_CALL(c, setSpeaker("Spk")); }},
      {"selectDisplay", command("selectDisplay", R"({"display":"Disp"})"),
       [](auto& c) { EXPECT_CALL(c, setDisplay("Disp")); }},
      {"type missing", R"({"target":"avcClient","name":"stopCall"})",
       [](auto& c) { EXPECT_CALL(c, stopCall()); }},
      {"not JSON", "{target", none},
      {"no target", R"({"name":"stopCall"})", none},
      {"target an object", R"({"target":{},"name":"stopCall"})", none},
      {"name an array", R"({"target":"avcClient","name":["stopCall"]})", none},
      {"empty name", R"({"target":"avcClient","name":""})", none},
      {"not an object", R"([1,2])", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.expect(*client);
    bridge->receiveMessage(c.message);
    ::testing::Mock::VerifyAndClearExpectations(client.get());
    EXPECT_TRUE(router->take().empty()) << "a command was answered";
  }
}

// Fails if an operation's exception escapes to the router (it would end the host).
TEST_F(BridgeTest, AThrowingOperationCostsOnlyItsCommand) {
  EXPECT_CALL(*client, startCall(CallAddress(""))).WillOnce(Throw(std::invalid_argument("callee is empty")));
  EXPECT_NO_THROW(bridge->receiveMessage(command("startCall", R"({"address":""})")));
  EXPECT_CALL(*client, stopCall());
  bridge->receiveMessage(command("stopCall"));
}

// Fails if unknown commands or foreign targets are not answered exactly, or if a gone client
// lets a command through.
TEST_F(BridgeTest, ErrorsAreAnsweredToThePage) {
  struct Case {
    const char* name;
    std::string message;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"other case", command("StartCall"), R"({"name":"illegalCommand","target":"ui","type":"error"})"},
      {"unknown", command("fly"), R"({"name":"illegalCommand","target":"ui","type":"error"})"},
      {"host target", R"({"target":"host","name":"ping"})",
       R"({"name":"unsupportedTarget","target":"ui","type":"error"})"},
      {"numeric target", R"({"target":3,"name":"stopCall"})",
       R"({"name":"unsupportedTarget","target":"ui","type":"error"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge->receiveMessage(c.message);
    const auto sent = router->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, TARGET_UI);
    EXPECT_EQ(sent[0].second, c.answer);
  }
  client.reset();  // the bridge holds it weakly: gone now
  bridge->receiveMessage(command("stopCall"));
  bridge->receiveMessage(command("fly"));
  EXPECT_TRUE(router->take().empty());
}

// Fails if a line about a received message names another step than the one the log's readers
// know, AVCMessageBridge::receiveMessage (also for a message the router has read), or if a message
// the bridge refuses is shown beyond its size and why (its secrets with it).
TEST_F(BridgeTest, LinesOfAReceivedMessageNameReceiveMessage) {
  const std::string notJson = command("setPassword", R"({"password":"Hidden-1"})") + " Hidden-2";
  const std::string repeated = command("setPassword", R"({"password":"Hidden-3","password":"x"})");
  const std::string nul = command("stopCall") + std::string(1, '\0') + R"({"password":"Hidden-4"})";
  const std::string stopCall = R"({"target":"avcClient","name":"stopCall"})";
  const std::size_t logStart = tltest::readLog(tltest::openLogPath()).size();
  EXPECT_CALL(*client, stopCall());
  bridge->receiveMessage(stopCall);
  bridge->receiveMessage(R"({"name":"stopCall"})");
  bridge->receiveMessage(R"({"target":"avcClient","name":""})");
  for (const std::string& text : {notJson, repeated, nul}) bridge->receiveMessage(text);
  Json::Value read;
  std::string why;
  ASSERT_TRUE(PageMessageLine::read(stopCall, read, why));
  client.reset();
  bridge->receivePageMessage(stopCall, read);
  const std::string log = tltest::readLog(tltest::openLogPath()).substr(logStart);

  EXPECT_EQ(log.find("Hidden"), std::string::npos) << log;
  const auto refused = [](const std::string& text, const char* reason) {
    return "Message received: (" + std::to_string(text.size()) + " bytes, not shown: " + reason + ")";
  };
  for (const std::string& line :
       {"Message received: " + stopCall, std::string("Command is: stopCall"), std::string("Message target can't be null"),
        std::string("Command is null or empty... nothing to do"), std::string("AVC client is null"),
        refused(notJson, "not one JSON value"), refused(repeated, "a member is repeated"),
        refused(nul, "not one JSON value")}) {
    EXPECT_NE(log.find(" - AVCMessageBridge::receiveMessage]\t" + line + "\n"), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("receivePageMessage"), std::string::npos) << log;
}

// Fails if parameters collected by "addParam" are lost, or not handed to init() all together.
TEST_F(BridgeTest, CollectedParametersReachInit) {
  bridge->receiveMessage(command("addParam", R"({"key":"user","value":"bob"})"));
  bridge->receiveMessage(command("addParam", R"({"key":"svc"})"));
  bridge->receiveMessage(command("addParam", R"({"key":"user","value":"carol"})"));
  bridge->receiveMessage(command("addParam", R"({"key":"","value":"x"})"));
  bridge->receiveMessage(command("addParam", R"({"value":"x"})"));
  const std::map<std::string, std::string> expected = {{"svc", ""}, {"user", "carol"}};
  EXPECT_CALL(*client, init(expected)).WillOnce(Return(0));
  bridge->receiveMessage(command("init"));
  EXPECT_CALL(*client, init(expected)).WillOnce(Return(129));
  EXPECT_EQ(bridge->initClient(), 129);
}

// Fails if an event's name, member names, JSON types, key order or spacing differ from what the
// page parses.
TEST_F(BridgeTest, EventsHaveTheirExactJson) {
  using Raise = std::function<void(AVCMessageBridge&)>;
  struct Case {
    const char* name;
    Raise raise;
    const char* json;  // nullptr: nothing is sent
  };
  const std::vector<Case> cases = {
      {"callStatus", [](auto& b) { b.callStatus(2011, -1); },
       R"({"name":"callStatus","params":{"status":2011,"statusReason":-1},"target":"ui","type":"event"})"},
      {"popCameras", [](auto& b) { b.popCameras({{"c1", "HD Cam (c1)"}, {"c0", "Cam (c1) x"}, {"c2", "Mid (c2) tail"}}); },
       R"({"name":"popCameras","params":{"c0":"Cam (c1) x","c1":"HD Cam ","c2":"Mid "},"target":"ui","type":"event"})"},
      {"popMics", [](auto& b) { b.popMics({{"m", "Mic \xc3\xa9 (m)"}}); },
       "{\"name\":\"popMics\",\"params\":{\"m\":\"Mic \xc3\xa9 \"},\"target\":\"ui\",\"type\":\"event\"}"},
      {"popSpeakers empty", [](auto& b) { b.popSpeakers({}); },
       R"({"name":"popSpeakers","params":null,"target":"ui","type":"event"})"},
      {"popMonitors", [](auto& b) { b.popMonitors({{"b", "x"}, {"a", "y"}, {"c", "z"}}); },
       R"({"name":"popMonitors","params":{"a":"Monitor 1","b":"Monitor 2","c":"Monitor 3"},"target":"ui","type":"event"})"},
      {"popMonitors empty", [](auto& b) { b.popMonitors({}); },
       R"({"name":"popMonitors","params":null,"target":"ui","type":"event"})"},
      {"activeSpeakerChange", [](auto& b) { b.activeSpeakerChange("12"); },
       R"({"name":"activeSpeakerChange","params":{"id":"12"},"target":"ui","type":"event"})"},
      {"addVideo", [](auto& b) { b.addVideo("3", "REMOTE", 1280, 720); },
       R"({"name":"addVideo","params":{"height":720,"id":"3","type":"REMOTE","width":1280},"target":"ui","type":"event"})"},
      {"removeVideo", [](auto& b) { b.removeVideo("3", "CONTENT"); },
       R"({"name":"removeVideo","params":{"id":"3","type":"CONTENT"},"target":"ui","type":"event"})"},
      {"videoSizeChange", [](auto& b) { b.videoSizeChange("1", "LOCAL", 320, 180); },
       R"({"name":"videoSizeChange","params":{"height":180,"id":"1","type":"LOCAL","width":320},"target":"ui","type":"event"})"},
      {"selectMic", [](auto& b) { b.selectMic("m1"); },
       R"({"name":"selectMic","params":{"id":"m1"},"target":"ui","type":"event"})"},
      {"selectSpeaker", [](auto& b) { b.selectSpeaker("s1"); },
       R"({"name":"selectSpeaker","params":{"id":"s1"},"target":"ui","type":"event"})"},
      {"selectCamera", [](auto& b) { b.selectCamera("c1"); },
       R"({"name":"selectCamera","params":{"id":"c1"},"target":"ui","type":"event"})"},
      {"selectDisplay", [](auto& b) { b.selectDisplay("d"); }, nullptr},
      {"contentSendingStart", [](auto& b) { b.contentSendingStart(true); },
       R"({"name":"contentSendingStart","params":{"started":true},"target":"ui","type":"event"})"},
      {"setTunnelMode", [](auto& b) { b.setTunnelMode(false); },
       R"({"name":"setTunnelMode","params":{"mode":false},"target":"ui","type":"event"})"},
      {"setAudioOnlyMode", [](auto& b) { b.setAudioOnlyMode(true); },
       R"({"name":"setAudioOnlyMode","params":{"mode":true},"target":"ui","type":"event"})"},
      {"networkStateChange", [](auto& b) { b.networkStateChange("up"); }, nullptr},
      {"callStatistics", [](auto& b) { b.callStatistics(R"({"a":"b\c"})"); },
       R"({"name":"callStatistics","params":{"stats":"{\"a\":\"b\\c\"}"},"target":"ui","type":"event"})"},
      {"onPluginUpdate", [](auto& b) { b.onPluginUpdate(); },
       R"({"name":"onPluginUpdate","target":"ui","type":"event"})"},
      {"microphoneMuted", [](auto& b) { b.microphoneMuted(true); },
       R"({"name":"micMuteUI","params":{"mute":true},"target":"ui","type":"event"})"},
      {"speakerMuted", [](auto& b) { b.speakerMuted(false); },
       R"({"name":"audioMuteUI","params":{"mute":false},"target":"ui","type":"event"})"},
      {"selfVideoMuted", [](auto& b) { b.selfVideoMuted(true); },
       R"({"name":"videoMuteUI","params":{"mute":true},"target":"ui","type":"event"})"},
      {"updateMicVolume", [](auto& b) { b.updateMicVolume(70); },
       R"({"name":"updateMicVolume","params":{"volume":70},"target":"ui","type":"event"})"},
      {"callQualityStatus", [](auto& b) { b.callQualityStatus("GOOD", true); },
       R"({"name":"callQualityStatus","params":{"encrypted":true,"quality":"GOOD"},"target":"ui","type":"event"})"},
      {"notifyMicMuted", [](auto& b) { b.notifyMicMuted(); },
       R"({"name":"notifyMicMuted","target":"ui","type":"event"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.raise(*bridge);
    const auto sent = router->take();
    if (c.json == nullptr) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, TARGET_UI);
    EXPECT_EQ(sent[0].second, c.json);
  }
  bridge->setMessageHandler(nullptr);
  bridge->callStatus(2011, -1);  // no router: dropped without a trace
}

// Fails if the proxy answer comes after the call returns, more than once, or if
// "setProxySettings" does not wake the same callback with no proxy.
TEST_F(BridgeTest, ProxyQuestionIsAnsweredBeforeReturning) {
  std::vector<ProxySettingsMap> answers;
  std::thread tunnel([&] {
    bridge->detectProxySettings("https://example.test/", [&](ProxySettingsMap m) { answers.push_back(m); });
  });
  tunnel.join();
  ASSERT_EQ(answers.size(), 1u);
  bridge->receiveMessage(command("setProxySettings", R"({"host":"ignored"})"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1].empty());
  EXPECT_TRUE(router->take().empty());
}

// Fails if events raised from several threads at once corrupt each other or get lost.
TEST_F(BridgeTest, EventsFromManyThreadsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 100; ++i) bridge->callStatus(2000 + t, i);
    });
  }
  for (std::thread& t : threads) t.join();
  const auto sent = router->take();
  ASSERT_EQ(sent.size(), 400u);
  for (const auto& s : sent) EXPECT_EQ(s.second.rfind(R"({"name":"callStatus","params":{"status":20)", 0), 0u);
}
}  // namespace
