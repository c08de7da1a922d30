#include "IAVCCallbackDispatch.h"
#include "NullCallbackDispatch.h"
#include "QENMedia.h"
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TestEnvironment.h"

#include <json/reader.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

using qentest::EventRecorder;
using qentest::QENSim;
using qentest::RecordedEvent;

namespace {

// The page side as the engine sees it: only the quality report comes straight from the engine.
class FakeDispatch : public NullCallbackDispatch {
 public:
  void callQualityStatus(const std::string& quality, bool encrypted) override {
    std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(quality, encrypted);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> reports;
};

// Counts decoded video packets; entered from the SDK's media thread.
class CountingMedia : public QENMedia {
 public:
  // Bounded, so a stream that never comes fails the test instead of hanging it.
  bool waitForDecoded() {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(20), [this] { return decoded > 0; });
  }
  void DataDecoded(int32_t, int32_t, int32_t, const uint8_t* data, int32_t length, int32_t,
                   int32_t) override {
    if (data == nullptr || length <= 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    ++decoded;
    arrived.notify_all();
  }
  void VideoDataCaptured(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void VideoDataRendered(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void MicrophoneDataSent(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void SpeakerDataReceived(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void DataEncoded(int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t) override {}
  void RTPPacketReceived(int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t,
                         int32_t) override {}
  void RTPPacketSent(int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t) override {}

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  int decoded = 0;  // guarded by mutex
};

constexpr const char* kScenario = R"json({
  "stepDelayMs": 5,
  "devices": {"microphones": [{"name": "mic-0", "description": "Built-in Microphone"},
                              {"name": "mic-1", "description": "USB Headset"}]},
  "statistics": [
    {"channelName": "Local Audio", "strParticipantName": "me", "videoRate": "(null)",
     "audioRate": "64", "packetLoss": "1", "audioJitter": "4", "audioEncrypt": "true"},
    {"channelName": "Local Video", "strParticipantName": "me", "videoRate": "512",
     "videoFrameRate": "15", "packetLoss": "0", "videoJitter": "6", "videoEncrypt": "true"},
    {"channelName": "Remote Audio", "strParticipantName": "Ann", "videoRate": "(null)",
     "audioRate": "64", "packetLoss": "2", "audioJitter": "8", "audioEncrypt": "true"},
    {"channelName": "Remote Video", "strParticipantName": "Ann", "videoRate": "512",
     "videoFrameRate": "15", "packetLoss": "1", "videoJitter": "9", "audioEncrypt": "true"}
  ]
})json";

// Fails if any step of a whole call on the stand-in SDK goes wrong: the events the client sees
// (and their order), device choice, placement, streams, statistics and quality, content, DTMF,
// mutes and volumes, the close reason, or anything left behind by destroy.
TEST(QENWrapperWholeCallTest, WholeCall) {
  tltest::dataHome();
  QENSim sim;
  sim.loadScenario(kScenario);
  EventRecorder recorder;
  auto dispatch = std::make_shared<FakeDispatch>();
  auto media = std::make_shared<CountingMedia>();

  auto engine = QENWrapper::create(qentest::sdkFolder());
  engine->setCallback(recorder.callback());
  engine->setAVCDispatch(dispatch);
  engine->setQENMedia(media);
  engine->setPluginTypeNACL();
  ASSERT_EQ(engine->init({{"user", "alice"}}), 0);

  // Devices listed and chosen.
  EXPECT_EQ(recorder.last(TLRN_AVC_MICROPHONE_LIST).getMicrophoneList().size(), 2u);
  EXPECT_EQ(engine->getSelectedDevice(QENWrapper::kMicrophones), "mic-0");
  EXPECT_EQ(engine->setMicrophone("mic-1"), 0);
  EXPECT_EQ(sim.calls("SetAudioDevice").back().at(1), "mic-1");
  EXPECT_EQ(engine->getSelectedDisplayName(), "monitor-0");

  // Placed, connected, streams announced.
  ASSERT_EQ(engine->startCall(CallAddress("ann@example.com")), 0);
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_ACTIVE_SPEAKER_CHANGE));
  EXPECT_TRUE(engine->isCallConnected());
  EXPECT_TRUE(media->waitForDecoded());

  // Statistics: one quality report, then the statistics event with the compact JSON text.
  EXPECT_EQ(engine->sendMediaStats(), 0);
  {
    std::lock_guard<std::mutex> lock(dispatch->mutex);
    ASSERT_EQ(dispatch->reports.size(), 1u);
    EXPECT_EQ(dispatch->reports[0].first, "GOOD");
    EXPECT_TRUE(dispatch->reports[0].second);
  }
  const RecordedEvent stats = recorder.events().back();
  ASSERT_EQ(stats.event, TLRN_AVC_CALL_STATISTICS);
  const std::string text = stats.record.getStatistics();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(text.rfind(R"({"Local Audio - me":{"audioEncrypt":"true",)", 0), 0u) << text;
  Json::Value parsed;
  std::istringstream in(text);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr));
  EXPECT_EQ(parsed.getMemberNames(),
            (std::vector<std::string>{"Local Audio - me", "Local Video - me:512",
                                      "Remote Audio - Ann", "Remote Video - Ann:512"}));
  EXPECT_EQ(parsed["Remote Video - Ann:512"].size(), 27u);
  EXPECT_EQ(parsed["Remote Video - Ann:512"]["videoJitter"].asString(), "9");

  // Content out and back.
  EXPECT_EQ(engine->startContent(), 0);
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_CONTENT_SENDING));
  EXPECT_EQ(sim.calls("StartContent").back().at(2), "monitor-0");
  EXPECT_EQ(engine->stopContent(), 0);
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_CONTENT_IDLE));

  // DTMF, mutes, volumes.
  EXPECT_EQ(engine->sendDTMFKey('#'), 0);
  EXPECT_EQ(sim.calls("SendDTMFKey").back().at(2), "12");
  EXPECT_EQ(engine->muteMicrophone(true), 0);
  EXPECT_EQ(sim.calls("MuteMic").back().at(1), std::to_string(engine->getCallHandle()));
  EXPECT_EQ(engine->muteSelfVideo(true), 0);
  EXPECT_EQ(engine->setMicrophoneVolume(40), 0);
  EXPECT_EQ(engine->getMicrophoneVolume(), 40);
  EXPECT_EQ(engine->setSpeakerVolume(55), 0);
  EXPECT_EQ(engine->getSpeakerVolume(), 55);

  // Closed with its reason.
  EXPECT_EQ(engine->stopCall(), 0);
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_CALL_CLOSED));
  EXPECT_EQ(recorder.events().back().record.getReason(), 2035);
  EXPECT_EQ(engine->destroy(), 0);

  std::vector<int> seen = recorder.types();
  const std::vector<int> expected = {
      13, 18, 14, 19, 12, 17, 16, 20,  // devices listed and chosen during init
      1,  6,                           // ringing, connected
      27, 29,                          // local stream
      27, 29,                          // remote stream
      25,                              // active speaker
      34,                              // statistics
      9,  10,                          // content sending, idle
      28, 28,                          // the call's streams end with it
      5};                              // closed
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(sim.liveEvents(), 0);
  EXPECT_EQ(sim.liveCores(), 0);
}

}  // namespace
