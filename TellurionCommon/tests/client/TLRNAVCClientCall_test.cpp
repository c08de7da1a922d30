#include "BrowserAgent.h"
#include "ClientFixture.h"
#include "DSControl.h"
#include "ProxyTestPeers.h"
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "SIPOptionsTestPeers.h"
#include "TLLogger.h"
#include "WaitUntil.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using CallTest = ClientTest;

// The stand-in's call: two remote streams; after connecting, stream 2 grows to 1280x720 and a
// refresh that reports only stream 2 removes stream 3.
const char* const kCallScenario = R"({"stepDelayMs": 5, "calls": {"default": {
  "remoteStreams": 2,
  "afterConnect": [
    {"type": 25, "streamId": 2, "width": 1280, "height": 720, "delayMs": 10},
    {"type": 29, "remoteVideoStreamCount": 1, "delayMs": 20},
    {"type": 30, "streamId": 2, "delayMs": 30}]}}})";

// Fails if any page callback of a whole direct call is missing, carries the wrong code, arrives in
// the wrong order, or comes from a thread other than the one that should raise it.
TEST_F(CallTest, WholeDirectCall) {
  start(kCallScenario);
  const auto self = std::this_thread::get_id();

  ASSERT_EQ(client->init({{"user", "alice"}}), 0);
  for (const char* line : {"popCameras cam-0=Integrated Camera", "selectCamera cam-0",
                           "popMics mic-0=Built-in Microphone", "selectMic mic-0",
                           "popSpeakers spk-0=Built-in Speakers", "selectSpeaker spk-0",
                           "popMonitors monitor-0=Monitor 1 (1920x1080)",
                           "selectDisplay monitor-0"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(page->threadOf(line), self);  // raised by init on the caller's thread
  }

  ASSERT_EQ(client->startCall(CallAddress("sip:bob@example.test")), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2011 -1"));
  const auto eventThread = page->threadOf("callStatus 2011 -1");
  EXPECT_NE(eventThread, self);
  ASSERT_TRUE(page->waitFor("removeVideo 3 REMOTE"));
  for (const char* line : {"addVideo 1 LOCAL 640 360", "addVideo 2 REMOTE 320 180",
                           "addVideo 3 REMOTE 320 180", "videoSizeChange 2 REMOTE 1280 720",
                           "activeSpeakerChange 2"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(page->waitFor(line));
    EXPECT_EQ(page->threadOf(line), eventThread);
  }

  // Content: the first idle in the client's life is status 2016, later ones a plain stop.
  ASSERT_EQ(client->startContent(), 0);
  ASSERT_TRUE(page->waitFor("contentSendingStart true"));
  ASSERT_EQ(client->stopContent(), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2016 -1"));
  ASSERT_EQ(client->startContent(), 0);
  ASSERT_TRUE(waitForCount("contentSendingStart true", 2));
  ASSERT_EQ(client->stopContent(), 0);
  ASSERT_TRUE(page->waitFor("contentSendingStart false"));

  EXPECT_EQ(client->muteMicrophone(true), 0);
  EXPECT_EQ(page->threadOf("microphoneMuted true"), self);
  EXPECT_EQ(client->getMicrophoneVolume(), 0);
  EXPECT_FALSE(page->linesStartingWith("updateMicVolume ").empty());

  // Statistics come from the client's worker-pool thread, after sendMediaStats has returned.
  EXPECT_EQ(client->sendMediaStats(), 0);
  std::string statistics = waitForPrefix("callStatistics {");
  ASSERT_FALSE(statistics.empty());
  const auto poolThread = page->threadOf(statistics);
  EXPECT_NE(poolThread, self);
  EXPECT_NE(poolThread, eventThread);
  std::vector<std::string> quality = page->linesStartingWith("callQualityStatus ");
  ASSERT_FALSE(quality.empty());
  EXPECT_EQ(page->threadOf(quality.front()), poolThread);

  ASSERT_EQ(client->stopCall(), 0);
  std::string closed = waitForPrefix("callStatus 2006 ");
  ASSERT_FALSE(closed.empty());
  int reason = std::stoi(closed.substr(std::string("callStatus 2006 ").size()));
  EXPECT_GE(reason, 2032);
  EXPECT_LE(reason, 2048);

  EXPECT_EQ(page->linesStartingWith("callStatus "),
            (std::vector<std::string>{"callStatus 2011 -1", "callStatus 2016 -1", closed}));
  // The connected call was direct: nothing claims the tunnel.
  EXPECT_TRUE(page->linesStartingWith("setTunnelMode").empty());
}

// Fails if registration failures and unregistration do not reach the page as 2001 and 2002.
TEST_F(CallTest, RegistrationStatuses) {
  start(R"({"stepDelayMs": 5, "registration": "failure"})");
  ASSERT_EQ(client->init({}), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2001 -1"));
  ASSERT_EQ(sdk.injectEvent(-1, R"({"type": 3})"), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2002 -1"));
}

// Fails if a direct call that the engine refuses is not reported as 2005 with the engine's code,
// on the caller's thread, with that code returned.
TEST_F(CallTest, RefusedDirectCallReports2005) {
  start();
  ASSERT_EQ(client->init({}), 0);
  ASSERT_EQ(client->startCall(CallAddress("sip:bob@example.test")), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2011 -1"));
  EXPECT_EQ(client->startCall(CallAddress("sip:carol@example.test")), QENWrapper::kErrCallInProgress);
  EXPECT_EQ(page->threadOf("callStatus 2005 24"), std::this_thread::get_id());
}

// Fails if an exception thrown by the page side stops the engine event thread.
TEST_F(CallTest, ThrowingPageDoesNotStopEvents) {
  start();
  ASSERT_EQ(client->init({}), 0);
  page->throwFromCallStatus(true);
  ASSERT_EQ(sdk.injectEvent(-1, R"({"type": 3})"), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2002 -1"));
  ASSERT_EQ(client->startCall(CallAddress("sip:bob@example.test")), 0);
  EXPECT_TRUE(page->waitFor("callStatus 2011 -1"));
  EXPECT_TRUE(page->waitFor("addVideo 2 REMOTE 320 180"));
}

// Fails if the client's destruction lets an engine event reach it, or leaves the SDK running.
TEST_F(CallTest, ReleaseDuringCallEndsEverything) {
  start(R"({"stepDelayMs": 1, "media": {"packetsPerSecond": 100}})");
  ASSERT_EQ(client->init({}), 0);
  ASSERT_EQ(client->startCall(CallAddress("sip:bob@example.test")), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2011 -1"));
  client->sendMediaStats();
  client.reset();
  EXPECT_TRUE(TLRNAVCClient::getWeakInstance().expired());
  EXPECT_EQ(sdk.liveCoreCount(), 0);
  // Only the test holds the page side now: no thread of the client or the engine is left that
  // could still deliver an event to it.
  EXPECT_EQ(page.use_count(), 1);
}

// Fails if a stream outlives its call: the page must be told of each stream's removal when its
// call ends (and of a stream left from before when the next call starts), and a second call in
// the same session must announce its streams although the SDK gives them the ids of the first's.
TEST_F(CallTest, EachCallAnnouncesItsOwnStreams) {
  start();
  const auto self = std::this_thread::get_id();
  ASSERT_EQ(client->init({}), 0);
  // A local stream the SDK announced while no call was up, whose end it never reported.
  ASSERT_EQ(sdk.injectEvent(-1, R"({"type": 24, "streamId": 5, "width": 320, "height": 240})"), 0);
  ASSERT_TRUE(page->waitFor("addVideo 5 LOCAL 320 240"));

  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    page->clear();
    ASSERT_EQ(client->startCall(CallAddress("sip:bob@example.test")), 0);
    ASSERT_TRUE(page->waitFor("callStatus 2011 -1"));
    EXPECT_TRUE(page->waitFor("addVideo 1 LOCAL 640 360"));
    EXPECT_TRUE(page->waitFor("addVideo 2 REMOTE 320 180"));
    if (call == 1) {
      EXPECT_EQ(page->threadOf("removeVideo 5 LOCAL"), self);
    }
    ASSERT_EQ(client->stopCall(), 0);
    ASSERT_FALSE(waitForPrefix("callStatus 2006 ").empty());
    const std::vector<std::string> lines = page->lines();
    const auto closed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("callStatus 2006 ", 0) == 0;
    });
    const std::vector<std::string> removals(lines.begin(), closed);
    for (const char* line : {"removeVideo 1 LOCAL", "removeVideo 2 REMOTE"}) {
      EXPECT_EQ(std::count(removals.begin(), removals.end(), line), 1) << line;
    }
  }
}

// Fails if a remote stream stays on the page after the SDK's refresh announced that no remote
// stream is left (its participant left the call).
TEST_F(CallTest, LastParticipantLeavingRemovesItsVideo) {
  start(R"({"stepDelayMs": 5, "calls": {"default": {"afterConnect": [
    {"type": 29, "remoteVideoStreamCount": 0, "delayMs": 20}]}}})");
  ASSERT_EQ(client->init({}), 0);
  ASSERT_EQ(client->startCall(CallAddress("sip:bob@example.test")), 0);
  ASSERT_TRUE(page->waitFor("addVideo 2 REMOTE 320 180"));
  EXPECT_TRUE(page->waitFor("removeVideo 2 REMOTE"));
  EXPECT_TRUE(page->linesStartingWith("removeVideo 1 ").empty());  // the local stream stays
  EXPECT_TRUE(page->linesStartingWith("callStatus 2006").empty());
}

// Fails if a direct call after a tunnelled one still runs in tunnel mode (flag or keys), while
// the page, rightly, is not told of a tunnel for it.
TEST_F(CallTest, DirectCallAfterATunnelledOneLeavesTheTunnel) {
  // The tunnelled call's worker looks for a proxy; keep it off the machine's WPAD.
  ::setenv("TL_PROXY_AUTODETECT", "0", 1);
  start();
  ASSERT_EQ(client->init({}), 0);
  // The engine's tunnel keys as the SDK holds them.
  qentest::QENSim sim;
  ASSERT_EQ(client->startCall(CallAddress("tunnel:meet@127.0.0.1")), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2011 -1"));
  EXPECT_TRUE(page->waitFor("setTunnelMode true"));
  EXPECT_EQ(sim.configValue(45), "true");
  ASSERT_EQ(client->stopCall(), 0);
  ASSERT_FALSE(waitForPrefix("callStatus 2006 ").empty());

  page->clear();
  ASSERT_EQ(client->startCall(CallAddress("sip:bob@example.test")), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2011 -1"));
  EXPECT_TRUE(page->linesStartingWith("setTunnelMode").empty());
  EXPECT_EQ(sim.configValue(45), "false");
  EXPECT_EQ(sim.configValue(46), "");
  ::unsetenv("TL_PROXY_AUTODETECT");
}

// Fails if the speaker test's default chime is missing from the build's res folder or is not a
// short, audible PCM WAVE file (the SDK answers a missing file with 7).
TEST_F(CallTest, SpeakerTestPlaysTheShippedChime) {
  start();
  ASSERT_EQ(client->init({}), 0);
  EXPECT_EQ(client->playAudioChime(""), 0);
  EXPECT_NE(sdk.callLog().find(std::string(TL_BIN_DIR) + "/res/chime.wav"), std::string::npos);

  std::ifstream in(std::string(TL_BIN_DIR) + "/res/chime.wav", std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(wav.size(), 44u);
  const auto u16 = [&](std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(wav[at]) | static_cast<uint8_t>(wav[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1u);   // PCM
  EXPECT_EQ(u16(34), 16u);  // bits per sample
  EXPECT_EQ(wav.substr(36, 4), "data");
  ASSERT_EQ(u32(40), wav.size() - 44);
  const double seconds = static_cast<double>(u32(40)) / u32(28);
  EXPECT_GT(seconds, 0.1);
  EXPECT_LT(seconds, 3.0);
  int32_t peak = 0;
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2) {
    peak = std::max<int32_t>(peak, std::abs(static_cast<int16_t>(u16(at))));
  }
  EXPECT_GT(peak, 3000);  // audible, not silence
}

// Fails if bytes that are not UTF-8 in SDK text (a device name, a far-end participant's name in
// the statistics) reach the page raw instead of as U+FFFD.
TEST_F(CallTest, SdkTextReachesThePageAsUtf8) {
  start("{\"stepDelayMs\": 5,"
        " \"devices\": {\"cameras\": [{\"name\": \"cam-\xE9\", \"description\": \"Cam\xE9ra \xF0\x9F\x93\xB7\"}]},"
        " \"statistics\": [{\"channelName\": \"Remote Video\", \"strParticipantName\": \"Jos\xE9 \xC3\xA9\","
        " \"videoRate\": \"512\"}]}");
  ASSERT_EQ(client->init({}), 0);
  EXPECT_TRUE(page->waitFor("popCameras cam-\xEF\xBF\xBD=Cam\xEF\xBF\xBDra \xF0\x9F\x93\xB7"));
  EXPECT_TRUE(page->waitFor("selectCamera cam-\xEF\xBF\xBD"));
  ASSERT_EQ(client->startCall(CallAddress("sip:bob@example.test")), 0);
  ASSERT_TRUE(page->waitFor("callStatus 2011 -1"));
  ASSERT_EQ(client->sendMediaStats(), 0);
  const std::string statistics = waitForPrefix("callStatistics {");
  EXPECT_NE(statistics.find("\"Remote Video - Jos\xEF\xBF\xBD \xC3\xA9:512\""), std::string::npos)
      << statistics;
  EXPECT_EQ(statistics.find("Jos\xE9"), std::string::npos);
}

struct DiscoveryCase {
  const char* name;
  const char* discovery;  // the stand-in's auto-discovery answer
  enum class Peer { None, Sipp, Silent } peer;
  bool placed;
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryRoad : public ClientTest, public ::testing::WithParamInterface<DiscoveryCase> {};

// Fails if the auto-discovery road places a call it should not, misses one it should, does not
// report 3029 for a service that cannot be reached directly, or shows the callee's password in a
// line ("Auto discovery successful: Calling with: ", "Destination address = ").
TEST_P(DiscoveryRoad, DecidesTheCall) {
  const DiscoveryCase& c = GetParam();
  start(std::string(R"({"stepDelayMs": 5, "autoDiscovery": )") + c.discovery + "}");
  std::unique_ptr<siptest::SippPeer> sipp;
  std::unique_ptr<siptest::UdpPeer> silent;
  std::string callee = "bob:Disc-S3cr@sip.example.test";
  if (c.peer == DiscoveryCase::Peer::Sipp) {
    sipp = std::make_unique<siptest::SippPeer>(siptest::sippScenario());
    ASSERT_TRUE(sipp->running()) << "sipp (package sip-tester) could not be started";
    callee = "bob:Disc-S3cr@127.0.0.1:" + std::to_string(sipp->port());
  } else if (c.peer == DiscoveryCase::Peer::Silent) {
    silent = std::make_unique<siptest::UdpPeer>();
    callee = "bob:Disc-S3cr@127.0.0.1:" + std::to_string(silent->port());
  }
  ASSERT_EQ(client->init({{"tunnelEnabled", "true"}}), 0);
  ASSERT_EQ(client->startCall(CallAddress(callee)), 0);
  if (c.placed) {
    ASSERT_TRUE(page->waitFor("callStatus 2011 -1"));
    EXPECT_TRUE(page->linesStartingWith("setTunnelMode true").empty());
  } else {
    ASSERT_TRUE(page->waitFor("callStatus 3029 -1"));
    EXPECT_FALSE(sdkWasCalled("PlaceCall"));
  }
  EXPECT_TRUE(sdkWasCalled("StartHttpTunnelAutoDiscovery"));
  if (silent) {
    EXPECT_EQ(silent->requests().size(), 3u);
  }
  const std::string log = tltest::readLog(tltest::openLogPath());
  EXPECT_EQ(log.find("Disc-S3cr"), std::string::npos) << log;
}

// Names squid as the proxy of every URL, before returning (as the host program does).
class SquidAgent : public BrowserAgent {
 public:
  explicit SquidAgent(uint16_t port) : mPort(port) {}
  void detectProxySettings(const std::string&, ProxyCallback callback) override {
    callback({{"type", "http"}, {"hostname", "127.0.0.1"}, {"port", std::to_string(mPort)}});
  }

 private:
  uint16_t mPort;
};

// Fails if stopCall or a new call leaves a tunnelled call's credentials prompt waiting for the
// page (it would hold back every later tunnelled call).
TEST_F(CallTest, StopCallOrNewCallReleasesThePendingProxyPrompt) {
  start();
  tltest::SquidPeer squid(tltest::makeTempDir("squid"), "alice", "proxy-Pw1");
  client->setBrowserAgent(std::make_shared<SquidAgent>(squid.port()));
  ASSERT_EQ(client->init({}), 0);
  const std::string logPath = tltest::openLogPath();
  const std::string released = "The user has cancelled the dialog!";
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {{"stopCall", [&] { client->stopCall(); }},
                        {"a new call", [&] { client->startCall(CallAddress("meet@example.test")); }}};
  std::size_t prompts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(client->startCall(CallAddress("tunnel:meet@127.0.0.1")), 0);
    ASSERT_TRUE(waitForCount("callStatus 3033 -1", ++prompts));
    const std::size_t before = tltest::readLog(logPath).size();
    c.act();
    EXPECT_TRUE(tltest::waitUntil(
        [&] { return tltest::readLog(logPath).find(released, before) != std::string::npos; }));
  }
  // The abandoned calls report nothing more and are never placed through the proxy.
  EXPECT_TRUE(page->linesStartingWith("callStatus 3032").empty());
  EXPECT_EQ(sdk.callLog().find("meet@127.0.0.1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    AutoDiscovery, DiscoveryRoad,
    ::testing::Values(
        DiscoveryCase{"success", R"({"status": 1})", DiscoveryCase::Peer::None, true},
        DiscoveryCase{"failure", R"({"status": 2, "reason": "DISCOVERY_ERROR_TIMEOUT"})",
                      DiscoveryCase::Peer::None, false},
        DiscoveryCase{"probeSipp", R"({"status": 2, "reason": "DISCOVERY_ERROR_NO_MEDIA_PORT"})",
                      DiscoveryCase::Peer::Sipp, true},
        DiscoveryCase{"probeSilent",
                      R"({"status": 2, "reason": "DISCOVERY_ERROR_NO_MEDIA_PORT"})",
                      DiscoveryCase::Peer::Silent, false}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& param) { return std::string(param.param.name); });

}  // namespace
