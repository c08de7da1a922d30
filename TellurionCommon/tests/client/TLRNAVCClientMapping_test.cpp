#include "AVCEventParam.h"
#include "ClientFixture.h"
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

#include <cstdlib>
#include <functional>

namespace {

using MappingTest = ClientTest;
using ClientInstance = ClientTest;

// How many engines have ended so far in this process, as the log shows.
std::size_t engineEnds() {
  const std::string text = tltest::readLog(tltest::openLogPath());
  std::size_t count = 0;
  for (std::size_t at = text.find("\tQENWrapper destructor called"); at != std::string::npos;
       at = text.find("\tQENWrapper destructor called", at + 1)) {
    ++count;
  }
  return count;
}

struct MapCase {
  const char* name;
  int event;
  std::function<void(AVCEventParam&)> fill;  // empty: the event comes without a record
  std::vector<std::string> lines;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

const AVCEventParam::DeviceList kDevices = {{"dev-1", "First"}, {"dev-2", "Second"}};
auto withRecord = [](AVCEventParam&) {};

class EventMapping : public ClientTest, public ::testing::WithParamInterface<MapCase> {};

// Fails if an engine event reaches the page as the wrong callback, with the wrong status code or
// fields, or if an event without a record (or without a row) calls anything.
TEST_P(EventMapping, EventBecomesItsCallback) {
  const MapCase& c = GetParam();
  start();
  AVCEventParam record;
  if (c.fill) c.fill(record);
  const TLRN_AVC_Event event = static_cast<TLRN_AVC_Event>(c.event);
  client->handleAVCCallback(event, c.fill ? &record : nullptr);
  EXPECT_EQ(page->lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventMapping,
    ::testing::Values(
        MapCase{"ringing", 1, withRecord, {}},
        MapCase{"registerFailure", 3, {}, {"callStatus 2001 -1"}},
        MapCase{"unregistered", 4, {}, {"callStatus 2002 -1"}},
        MapCase{"closedWithReason", 5, [](AVCEventParam& p) { p.setReason(2037); },
                {"callStatus 2006 2037"}},
        MapCase{"closedWithoutRecord", 5, {}, {"callStatus 2006 -1"}},
        MapCase{"connected", 6, {}, {"callStatus 2011 -1"}},
        MapCase{"contentIncoming", 7, withRecord, {}},
        MapCase{"contentClosed", 8, withRecord, {}},
        MapCase{"contentSending", 9, {}, {"contentSendingStart true"}},
        MapCase{"contentUnsupported", 11, withRecord, {}},
        MapCase{"networkChanged", 24, withRecord, {}},
        MapCase{"cameraList", 12, [](AVCEventParam& p) { p.setCameraList(kDevices); },
                {"popCameras dev-1=First dev-2=Second"}},
        MapCase{"cameraListWithoutRecord", 12, {}, {}},
        MapCase{"microphoneList", 13, [](AVCEventParam& p) { p.setMicrophoneList(kDevices); },
                {"popMics dev-1=First dev-2=Second"}},
        MapCase{"speakerList", 14, [](AVCEventParam& p) { p.setSpeakerList(kDevices); },
                {"popSpeakers dev-1=First dev-2=Second"}},
        MapCase{"monitorList", 16, [](AVCEventParam& p) { p.setMonitorList(kDevices); },
                {"popMonitors dev-1=First dev-2=Second"}},
        MapCase{"cameraSelected", 17, [](AVCEventParam& p) { p.setSelectedCamera("cam"); },
                {"selectCamera cam"}},
        MapCase{"microphoneSelected", 18,
                [](AVCEventParam& p) { p.setSelectedMicrophone("mic"); }, {"selectMic mic"}},
        MapCase{"speakerSelected", 19, [](AVCEventParam& p) { p.setSelectedSpeaker("spk"); },
                {"selectSpeaker spk"}},
        MapCase{"displaySelected", 20, [](AVCEventParam& p) { p.setSelectedDisplay("mon"); },
                {"selectDisplay mon"}},
        MapCase{"microphoneMuted", 21, [](AVCEventParam& p) { p.setMicrophoneMuted(); },
                {"microphoneMuted true"}},
        MapCase{"speakerUnmuted", 22, withRecord, {"speakerMuted false"}},
        MapCase{"selfVideoMuted", 23, [](AVCEventParam& p) { p.setSelfVideoMuted(); },
                {"selfVideoMuted true"}},
        MapCase{"activeSpeaker", 25, [](AVCEventParam& p) { p.setStreamId("5"); },
                {"activeSpeakerChange 5"}},
        MapCase{"activeSpeakerWithoutRecord", 25, {}, {}},
        MapCase{"addRemoteVideo", 27,
                [](AVCEventParam& p) {
                  p.setStreamId("9");
                  p.setStreamType(2);
                  p.setWidth(640);
                  p.setHeight(360);
                },
                {"addVideo 9 REMOTE 640 360"}},
        MapCase{"addUnknownVideo", 27,
                [](AVCEventParam& p) {
                  p.setStreamId("9");
                  p.setStreamType(7);
                },
                {"addVideo 9 UNKNOWN 320 180"}},
        MapCase{"removeVideo", 28,
                [](AVCEventParam& p) {
                  p.setStreamId("4");
                  p.setStreamType(3);
                },
                {"removeVideo 4 CONTENT"}},
        MapCase{"resizeVideo", 29,
                [](AVCEventParam& p) {
                  p.setStreamId("1");
                  p.setStreamType(1);
                  p.setWidth(1280);
                  p.setHeight(720);
                },
                {"videoSizeChange 1 LOCAL 1280 720"}},
        MapCase{"audioOnly", 32, withRecord, {"setAudioOnlyMode true"}},
        MapCase{"audioOnlyWithoutRecord", 32, {}, {}},
        MapCase{"statistics", 34, [](AVCEventParam& p) { p.setStatistics("{\"a\":1}"); },
                {"callStatistics {\"a\":1}"}},
        MapCase{"micMuteNotify", 39, {}, {"notifyMicMuted"}},
        MapCase{"event2", 2, withRecord, {}},
        MapCase{"event40", 40, withRecord, {}},
        MapCase{"discoveryResult", 36, withRecord, {}}),
    [](const ::testing::TestParamInfo<MapCase>& param) { return std::string(param.param.name); });

// Fails if status 2016 is reported more than once in the client's life, or a later idle is not a
// plain stop.
TEST_F(MappingTest, ContentIdleIs2016OnlyOnce) {
  start();
  for (int i = 0; i < 3; ++i) client->handleAVCCallback(TLRN_AVC_CONTENT_IDLE, nullptr);
  EXPECT_EQ(page->lines(), (std::vector<std::string>{"callStatus 2016 -1",
                                                     "contentSendingStart false",
                                                     "contentSendingStart false"}));
}

// Fails if events before the page side is registered are queued or crash instead of dropped.
TEST(MappingWithoutPage, EventsBeforeDispatchAreDropped) {
  auto client = TLRNAVCClient::getInstance(TL_BIN_DIR);
  client->handleAVCCallback(TLRN_AVC_CALL_CONNECTED, nullptr);
  auto page = std::make_shared<RecordingDispatch>();
  client->setAVCDispatch(page);
  client->handleAVCCallback(TLRN_AVC_CALL_REGISTER_FAILURE, nullptr);
  EXPECT_EQ(page->lines(), std::vector<std::string>{"callStatus 2001 -1"});
  EXPECT_THROW(client->setAVCDispatch(nullptr), std::invalid_argument);
}

// Fails if the tunnel flag outlives its call: only a connected tunnelled call claims the tunnel.
TEST_F(MappingTest, TunnelModeBelongsToOneCall) {
  // The tunnelled calls' workers look for a proxy; keep them off the machine's WPAD, whose
  // answer (and DNS search domain) this test cannot know.
  ::setenv("TL_PROXY_AUTODETECT", "0", 1);
  start();
  EXPECT_EQ(client->startCall(CallAddress("tunnel:127.0.0.1")), 0);
  client->handleAVCCallback(TLRN_AVC_CALL_CONNECTED, nullptr);
  client->handleAVCCallback(TLRN_AVC_CALL_CLOSED, nullptr);
  client->handleAVCCallback(TLRN_AVC_CALL_CONNECTED, nullptr);
  EXPECT_EQ(client->startCall(CallAddress("tunnel:127.0.0.1")), 0);
  client->startCall(CallAddress("sip:bob@example.test"));  // a direct call follows
  client->handleAVCCallback(TLRN_AVC_CALL_CONNECTED, nullptr);
  EXPECT_EQ(page->linesStartingWith("setTunnelMode"),
            std::vector<std::string>{"setTunnelMode true"});
  // The tunnelled calls' workers hold the engine until they end: let them end before the
  // process does, so none still runs during its exit. The engine's last holder logs its end.
  const std::size_t engines = engineEnds();
  client.reset();
  EXPECT_TRUE(tltest::waitUntil([&] { return engineEnds() > engines; }));
  ::unsetenv("TL_PROXY_AUTODETECT");
}

// Fails if the page or the bar are told a mute state that the engine refused to take: a click on
// the bar's button asks for the opposite of the state the bar was told, so a bar told the
// refused state asks to mute a microphone that is muted already.
TEST_F(MappingTest, MutesReportTheStateTheEngineTook) {
  // The sharing bar, on the one monitor of a server of its own; the client finds the monitors as
  // it is made.
  XvfbServer server(800, 600, {{"M", DSRect{0, 0, 800, 600}, true}});
  ASSERT_TRUE(server.running());
  start();
  // Before init the engine has no core and refuses.
  EXPECT_EQ(client->muteMicrophone(true), QENWrapper::kErrNoCore);
  EXPECT_EQ(page->lines().back(), "microphoneMuted false");

  ASSERT_EQ(client->init({}), 0);
  page->clear();
  EXPECT_EQ(client->muteMicrophone(true), 0);
  EXPECT_EQ(client->muteSelfVideo(true), 0);
  EXPECT_EQ(client->muteSpeaker(true), 0);
  EXPECT_EQ(page->lines(), (std::vector<std::string>{"microphoneMuted true", "selfVideoMuted true",
                                                     "speakerMuted true"}));

  ASSERT_EQ(sdk.setResult("MuteMic", 5), 0);
  ASSERT_EQ(sdk.setResult("MuteLocalVideo", 5), 0);
  page->clear();
  EXPECT_EQ(client->muteMicrophone(false), 5);
  EXPECT_EQ(client->muteSelfVideo(false), 5);
  EXPECT_EQ(page->lines(),
            (std::vector<std::string>{"microphoneMuted true", "selfVideoMuted true"}));

  // Sharing shows the bar; its microphone and video buttons (40 pixels each, from its left) hold
  // what they were told: a click on each asks to unmute, which the engine now takes.
  ASSERT_EQ(sdk.setResult("MuteMic", 0), 0);
  ASSERT_EQ(sdk.setResult("MuteLocalVideo", 0), 0);
  client->handleAVCCallback(TLRN_AVC_CONTENT_SENDING, nullptr);
  std::vector<DSRect> bars;
  ASSERT_TRUE(tltest::waitUntil([&] { return (bars = server.findWindows("DSControlID")).size() == 1; }));
  page->clear();
  for (const int button : {0, 1}) {
    const std::size_t before = page->lines().size();
    server.click(bars[0].left + button * 40 + 20, bars[0].top + 20);
    ASSERT_TRUE(tltest::waitUntil([&] { return page->lines().size() > before; }));
  }
  EXPECT_EQ(page->lines(), (std::vector<std::string>{"microphoneMuted false", "selfVideoMuted false"}));
  client.reset();  // the bar goes before its X server
}

// Fails if the process-wide client is not shared while it lives, or it or its engine (whose SDK
// core shows it) is kept alive after its last holder let go, so that the next client would
// find an engine already started.
TEST_F(ClientInstance, LivesWhileHeld) {
  start();
  ASSERT_EQ(client->init({}), 0);
  EXPECT_EQ(sdk.liveCoreCount(), 1);
  auto second = TLRNAVCClient::getInstance("/somewhere/else");
  EXPECT_EQ(client, second);
  EXPECT_EQ(TLRNAVCClient::getWeakInstance().lock(), client);
  client.reset();
  second.reset();
  EXPECT_TRUE(TLRNAVCClient::getWeakInstance().expired());
  EXPECT_EQ(sdk.liveCoreCount(), 0);
  auto third = TLRNAVCClient::getInstance(TL_BIN_DIR);
  EXPECT_EQ(third->muteMicrophone(true), QENWrapper::kErrNoCore);
}

// Fails if parameters are lost, or reach the engine before init: the SDK's configuration shows
// what the engine made of them (keys 10 "callrate", 5 "user", 18 "svc").
TEST_F(MappingTest, ParametersReachTheEngineAtInit) {
  start();
  qentest::QENSim sim;
  client->addParam("", "ignored");
  client->addParam("callrate", "512");
  client->addParam("callrate", "768");
  EXPECT_FALSE(sdkWasCalled("UpdateConfig"));
  ASSERT_EQ(client->init({{"user", "alice"}}), 0);
  EXPECT_EQ(sim.configValue(10), "768");
  EXPECT_EQ(sim.configValue(5), "alice");
  client->addParam("svc", "false");
  EXPECT_EQ(sim.configValue(18), "false");
}

// Fails if a call takes the wrong road: capital "TUNNEL" and a "tunnelEnabled" other than
// exactly "true" are direct calls; an empty callee is refused.
TEST_F(MappingTest, RoadOfACall) {
  start();
  ASSERT_EQ(client->init({{"tunnelEnabled", "True"}}), 0);
  try {
    client->startCall(CallAddress(""));
    FAIL() << "empty callee accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "callee is empty");
  }
  EXPECT_EQ(client->startCall(CallAddress("sip:TUNNEL@example.test")), 0);
  EXPECT_TRUE(sdkWasCalled("PlaceCall"));
  EXPECT_FALSE(sdkWasCalled("StartHttpTunnelAutoDiscovery"));
  EXPECT_NE(sdk.callLog().find("sip:TUNNEL@example.test"), std::string::npos);
}

// Fails if volumes are returned instead of reported, or the default chime is not the resource
// folder's "chime.wav".
TEST_F(MappingTest, VolumesAndChime) {
  start();
  ASSERT_EQ(client->init({}), 0);
  ASSERT_EQ(sdk.setResult("GetCurrentMicVolume", 42), 0);
  page->clear();
  EXPECT_EQ(client->getCurrentMicVolume(), 0);
  EXPECT_EQ(page->lines(), std::vector<std::string>{"updateMicVolume 42"});
  EXPECT_EQ(client->getMicrophoneVolume(), 0);
  EXPECT_EQ(page->lines().size(), 2u);
  EXPECT_EQ(client->startPlayRingtone(true), 0);
  client->playAudioChime("");
  EXPECT_NE(sdk.callLog().find(std::string(TL_BIN_DIR) + "/res/chime.wav"), std::string::npos);
  client->playAudioChime("/tmp/other.wav");
  EXPECT_NE(sdk.callLog().find("/tmp/other.wav"), std::string::npos);
}

// Fails if a password reaches the log file in any form.
TEST_F(MappingTest, PasswordsNeverReachTheLog) {
  start();
  const std::string secret = "s3cret-Pa55word";
  client->setPassword(secret);
  client->tryProxyCredentials("proxyuser", secret);
  ASSERT_EQ(client->init({}), 0);
  client->setPassword(secret);
  std::string log = tltest::readLog(tltest::openLogPath());
  EXPECT_NE(log.find("proxyuser"), std::string::npos);
  EXPECT_EQ(log.find(secret), std::string::npos);
}

}  // namespace
