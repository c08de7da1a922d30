/*
 * Checks that the engine wrapper turns each simulated SDK event, injected as JSON into the
 * simulator, into the right client events on the right callback, in order and with the right
 * record fields. The fixture creates and inits an engine with a recorder on each callback.
 * settle() injects a sentinel notice and returns only what was recorded before it, so a test reads
 * exactly the events its own injections caused. The table-driven test rebuilds the engine for
 * every case by running TearDown, resetting the simulator and running SetUp. It then applies the
 * case's setup, injects, settles and compares. Other tests cover a close for a foreign call
 * handle, call state with no event callback, and the user name given to auto-discovery.
 */
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "QENVideoUtility.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using qentest::EventRecorder;
using qentest::QENSim;
using qentest::RecordedEvent;

namespace {

// The SDK mute notice with the flag set: raises 39, which no case under test raises, so its
// arrival marks that every event injected before it has been handled.
constexpr const char* kSentinel = R"({"type": 40, "muted": true})";

// Fixture whose engine is inited with both recorders attached and starts each test with an empty
// event recorder.
class QENWrapperEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::dataHome();
    engine = QENWrapper::create(qentest::sdkFolder());
    // Callbacks are set before init so that events raised during init, such as device events,
    // reach the recorders; the settle() below then drops them.
    engine->setCallback(events.callback());
    engine->setAutoDiscoveryCallback(discovery.callback());
    ASSERT_EQ(engine->init({}), 0);
    settle();
  }
  void TearDown() override {
    // Both expectations run for every rebuilt engine in the table loop, not only at the end of a
    // test; liveEvents() of zero means every event handed out by the simulator was given back.
    EXPECT_EQ(engine->destroy(), 0);
    EXPECT_EQ(sim.liveEvents(), 0);
  }

  // Waits until everything injected so far is handled, then forgets what was recorded.
  std::vector<RecordedEvent> settle() {
    // Events are handled in injection order, so the sentinel's arrival means every earlier
    // injection has been handled.
    sim.inject(kSentinel);
    // If the wait fails, only a failure is recorded; the loop below then finds no sentinel and
    // returns everything recorded.
    EXPECT_TRUE(events.waitFor(TLRN_AVC_MIC_MUTE_NOTIFY));
    std::vector<RecordedEvent> seen;
    // Copying stops at the first mute notify, so the sentinel and anything after it are left out
    // of the result, and clear() drops them as well.
    for (const RecordedEvent& e : events.events()) {
      if (e.event == TLRN_AVC_MIC_MUTE_NOTIFY) break;
      seen.push_back(e);
    }
    events.clear();
    return seen;
  }

  // Reduces records to their event codes so they can be compared with the int lists in Case.
  static std::vector<int> typesOf(const std::vector<RecordedEvent>& recorded) {
    std::vector<int> out;
    for (const RecordedEvent& e : recorded) out.push_back(e.event);
    return out;
  }

  QENSim sim;
  EventRecorder events;
  EventRecorder discovery;
  // Declared last, so it is released before the recorders and the simulator.
  std::shared_ptr<QENWrapper> engine;
};

using Check = std::function<void(QENWrapper&, QENSim&, const std::vector<RecordedEvent>&)>;

// One row of the mapping table; a null check is skipped.
struct Case {
  const char* name;
  // Runs after SetUp and before the call log is cleared, so SDK calls it makes are not seen by
  // check.
  std::function<void(QENWrapper&)> before;  // engine state the case needs
  std::vector<std::string> inject;
  std::vector<int> events;     // what the event callback receives, in order
  std::vector<int> discovery;  // what the discovery callback receives
  Check check;
};

void nothing(QENWrapper&) {}

void expectStream(const RecordedEvent& e, const char* id, int type, int width, int height) {
  EXPECT_EQ(e.record.getStreamId(), id);
  EXPECT_EQ(e.record.getStreamType(), type);
  EXPECT_EQ(e.record.getWidth(), width);
  EXPECT_EQ(e.record.getHeight(), height);
}

// Looks only at the last record, which for the close cases is the single call-closed event.
// ASSERT_FALSE returns from the lambda, not from the test.
Check reasonIs(int code) {
  return [code](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().record.getReason(), code);
  };
}

// Every record of an event carrying no stream data must hold the defaults: empty id, type 0,
// 320x180.
Check noData() {
  return [](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
    for (const RecordedEvent& e : r) {
      EXPECT_EQ(e.record.getStreamId(), "");
      EXPECT_EQ(e.record.getStreamType(), 0);
      EXPECT_EQ(e.record.getWidth(), 320);
      EXPECT_EQ(e.record.getHeight(), 180);
    }
  };
}

// Only turns tunnel mode on; in the cases that use it, the connect comes from an injected type 13.
void connectAndTunnel(QENWrapper& engine) { engine.setTunnelMode(true); }

// Fails if any SDK event type the engine maps reaches the callbacks as the wrong client event,
// in the wrong order, with the wrong record fields, or reaches the wrong callback.
TEST_F(QENWrapperEventsTest, EverySdkEventMapsToItsClientEvent) {
  // Example: reason "BUSY" gives 2033, but "busy", "BUSY " and no reason all give 2048, so the
  // match is exact and case-sensitive.
  const Case cases[] = {
      {"register failure", nothing, {R"({"type": 2})"}, {3}, {}, noData()},
      {"unregistered", nothing, {R"({"type": 3})"}, {4}, {}, noData()},
      {"ringing", nothing, {R"({"type": 6})"}, {1}, {}, noData()},
      {"closed BUSY", nothing, {R"({"type": 8, "reason": "BUSY"})"}, {5}, {}, reasonIs(2033)},
      {"closed busy", nothing, {R"({"type": 8, "reason": "busy"})"}, {5}, {}, reasonIs(2048)},
      {"closed BUSY blank", nothing, {R"({"type": 8, "reason": "BUSY "})"}, {5}, {}, reasonIs(2048)},
      {"closed empty", nothing, {R"({"type": 8})"}, {5}, {}, reasonIs(2048)},
      {"closed NOANSWER", nothing, {R"({"type": 8, "reason": "NOANSWER"})"}, {5}, {}, reasonIs(2032)},
      {"closed INSUFFICIENTBW", nothing, {R"({"type": 8, "reason": "INSUFFICIENTBW"})"}, {5}, {},
       reasonIs(2047)},
      {"connected", nothing, {R"({"type": 13})"}, {6}, {},
       [](QENWrapper& e, QENSim&, const std::vector<RecordedEvent>&) {
         EXPECT_TRUE(e.isCallConnected());
       }},
      {"content incoming", nothing,
       {R"({"type": 14, "streamId": 77, "width": 1280, "height": 720})"}, {27, 7}, {},
       [](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
         expectStream(r[0], "77", 3, 1280, 720);
       }},
      {"content incoming for a held stream", nothing,
       {R"({"type": 14, "streamId": 77})", R"({"type": 14, "streamId": 77})"}, {27, 7, 7}, {},
       nullptr},
      {"content closed", nothing,
       {R"({"type": 14, "streamId": 77, "width": 1280, "height": 720})", R"({"type": 15})"},
       {27, 7, 28, 8}, {},
       [](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
         // The removal record keeps stream 77 and type 3 but carries the default 320x180 instead
         // of 1280x720.
         expectStream(r[2], "77", 3, 320, 180);
       }},
      {"content closed without content", nothing, {R"({"type": 15})"}, {8}, {}, noData()},
      {"content closed for a stream held as local", nothing,
       {R"({"type": 24, "streamId": 5, "width": 640, "height": 360})",
        R"({"type": 14, "streamId": 5})", R"({"type": 15})"},
       {27, 29, 7, 8}, {}, nullptr},
      {"content sending", nothing, {R"({"type": 16})"}, {9}, {}, noData()},
      {"content idle", nothing, {R"({"type": 17})"}, {10}, {}, noData()},
      {"content unsupported", nothing, {R"({"type": 18})"}, {11}, {}, noData()},
      {"local resolution", nothing, {R"({"type": 24, "streamId": 5, "width": 640, "height": 360})"},
       {27, 29}, {},
       [](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
         // A local resolution both adds the stream (27) and reports its size (29), both as type 1.
         expectStream(r[0], "5", 1, 640, 360);
         expectStream(r[1], "5", 1, 640, 360);
       }},
      {"remote resolution", nothing,
       {R"({"type": 25, "streamId": 9, "width": 1280, "height": 720})"}, {29}, {},
       [](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
         expectStream(r[0], "9", 2, 1280, 720);
       }},
      {"network changed", nothing, {R"({"type": 26})"}, {24}, {}, noData()},
      {"active speaker", nothing, {R"({"type": 28, "streamId": 12})"}, {25}, {},
       [](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
         EXPECT_EQ(r[0].record.getStreamId(), "12");
       }},
      {"remote refresh adds then removes", nothing,
       {R"({"type": 29, "remoteVideoStreamCount": 1})", R"({"type": 30, "streamId": 100})",
        R"({"type": 30, "streamId": 101})", R"({"type": 29, "remoteVideoStreamCount": 1})",
        R"({"type": 30, "streamId": 101})"},
       {27, 27, 28}, {},
       [](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
         expectStream(r[0], "100", 2, 320, 180);
         expectStream(r[1], "101", 2, 320, 180);
         expectStream(r[2], "100", 2, 320, 180);
       }},
      {"unhandled types", nothing,
       {R"({"type": 0})", R"({"type": 1})", R"({"type": 12})", R"({"type": 22})",
        R"({"type": 27})", R"({"type": 31})", R"({"type": 38})", R"({"type": 41})",
        R"({"type": -3})"},
       {}, {}, nullptr},
      {"mute notice without the flag", nothing, {R"({"type": 40, "muted": false})"}, {}, {},
       nullptr},
      {"bandwidth, no call", connectAndTunnel, {R"({"type": 37, "videoOK": false})"}, {}, {},
       nullptr},
      {"bandwidth, connected, not tunnelled", nothing,
       {R"({"type": 13})", R"({"type": 37, "videoOK": false})"}, {6}, {},
       [](QENWrapper&, QENSim& sdk, const std::vector<RecordedEvent>&) {
         EXPECT_TRUE(sdk.calls("ChangeCallMode").empty());
       }},
      {"bandwidth, tunnelled, video fine", connectAndTunnel,
       {R"({"type": 13})", R"({"type": 37, "videoOK": true})"}, {6}, {},
       [](QENWrapper&, QENSim& sdk, const std::vector<RecordedEvent>&) {
         EXPECT_TRUE(sdk.calls("ChangeCallMode").empty());
       }},
      {"bandwidth, tunnelled, no video", connectAndTunnel,
       {R"({"type": 13})", R"({"type": 37, "videoOK": false})"}, {6, 32}, {},
       [](QENWrapper&, QENSim& sdk, const std::vector<RecordedEvent>&) {
         // Only a tunnelled, connected call without video changes mode, raising 32 and logging a
         // single ChangeCallMode call.
         const auto calls = sdk.calls("ChangeCallMode");
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(calls[0][2], "1");
       }},
      {"discovery success", nothing,
       {R"({"type": 39, "autoDiscoveryStatus": 1, "reason": "DISCOVERY_ERROR_NO_MEDIA_PORT"})"},
       {}, {36}, nullptr},
      {"discovery without media port", nothing,
       {R"({"type": 39, "autoDiscoveryStatus": 0, "reason": "DISCOVERY_ERROR_NO_MEDIA_PORT"})"},
       {}, {38}, nullptr},
      {"discovery failure", nothing, {R"({"type": 39, "autoDiscoveryStatus": 0})"}, {}, {37},
       nullptr},
      {"microphones changed", nothing, {R"({"type": 20})"}, {13, 18}, {},
       [](QENWrapper&, QENSim&, const std::vector<RecordedEvent>& r) {
         // A device change raises a list event and then a selected-device event; the simulator
         // lists one microphone, "mic-0".
         EXPECT_EQ(r[0].record.getMicrophoneList().size(), 1u);
         EXPECT_EQ(r[1].record.getSelectedMicrophone(), "mic-0");
       }},
      {"speakers changed", nothing, {R"({"type": 21})"}, {14, 19}, {}, nullptr},
      {"cameras changed", nothing, {R"({"type": 19})"}, {12, 17}, {}, nullptr},
      {"monitors changed", nothing, {R"({"type": 23})"}, {16, 20}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine per case: call, content and stream state must not leak between cases.
    TearDown();
    // Reset follows TearDown, so TearDown's liveEvents check still sees the previous case's
    // simulator.
    sim.reset();
    SetUp();
    // SetUp's settle clears only the event recorder, so discovery events raised during init are
    // dropped here.
    discovery.clear();
    c.before(*engine);
    // The call log now holds only calls made by the injections, which the bandwidth checks count.
    sim.clearCallLog();
    for (const std::string& json : c.inject) sim.inject(json);
    const std::vector<RecordedEvent> seen = settle();
    EXPECT_EQ(typesOf(seen), c.events);
    EXPECT_EQ(typesOf(discovery.events()), c.discovery);
    if (c.check) c.check(*engine, sim, seen);
  }
}

// Fails if a call-closed event of another call ends the connected call, or if the engine's own
// call's close does not reset it.
TEST_F(QENWrapperEventsTest, CallClosedForAnotherCallIsIgnored) {
  ASSERT_EQ(engine->startCall(CallAddress("bob@example.com")), 0);
  ASSERT_TRUE(events.waitFor(TLRN_AVC_CALL_CONNECTED));
  // Drops the connect's events so the foreign close below is judged alone.
  settle();
  const int32_t call = engine->getCallHandle();
  // Adding 1000 gives a handle that differs from the engine's call.
  sim.inject(R"({"type": 8, "callHandle": )" + std::to_string(call + 1000) + R"(, "reason": "BUSY"})");
  EXPECT_TRUE(typesOf(settle()).empty());
  EXPECT_TRUE(engine->isCallConnected());
  EXPECT_EQ(engine->getCallHandle(), call);

  // Closing the engine's own call also removes its two streams before the close event.
  sim.inject(R"({"type": 8, "reason": "HANGUP"})");  // the current call's handle
  const auto seen = settle();
  // Its local and remote streams end with it.
  ASSERT_EQ(typesOf(seen), (std::vector<int>{TLRN_AVC_REMOVE_VIDEO, TLRN_AVC_REMOVE_VIDEO,
                                             TLRN_AVC_CALL_CLOSED}));
  EXPECT_EQ(seen[2].record.getReason(), 2035);
  EXPECT_FALSE(engine->isCallConnected());
  // The handle returns to -1 once the call is closed.
  EXPECT_EQ(engine->getCallHandle(), -1);
}

// Fails if the call state depends on a registered event callback.
TEST(QENWrapperEventsNoCallbackTest, CallStateFollowsEventsWithoutACallback) {
  // No event callback is set, so a discovery failure (type 39, status 0) on the discovery callback
  // serves as the marker that earlier events were handled.
  tltest::dataHome();
  QENSim sim;
  EventRecorder discovery;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  engine->setAutoDiscoveryCallback(discovery.callback());
  ASSERT_EQ(engine->init({}), 0);
  sim.inject(R"({"type": 13})");
  sim.inject(R"({"type": 39, "autoDiscoveryStatus": 0})");  // marks the connect as handled
  ASSERT_TRUE(discovery.waitFor(TLRN_AVC_AUTODISCOVERY_FAILURE));
  EXPECT_TRUE(engine->isCallConnected());
  // Cleared so that the next wait sees only the second marker.
  discovery.clear();
  sim.inject(R"({"type": 8, "reason": "BUSY"})");
  sim.inject(R"({"type": 39, "autoDiscoveryStatus": 0})");
  ASSERT_TRUE(discovery.waitFor(TLRN_AVC_AUTODISCOVERY_FAILURE));
  EXPECT_FALSE(engine->isCallConnected());
  EXPECT_EQ(engine->destroy(), 0);
  EXPECT_EQ(sim.liveEvents(), 0);
}

// Fails if the auto-discovery start reads the user name unbounded or passes the wrong texts.
TEST_F(QENWrapperEventsTest, AutoDiscoveryPassesTheConfiguredUserName) {
  const std::string user30(30, 'u');
  engine->addAppParam("user", user30);
  // Arguments from index 1 on are the host, the port, an empty text and the user name.
  EXPECT_EQ(engine->startAutoDiscovery("sip.example.com", "5061"), 0);
  auto calls = sim.calls("StartHttpTunnelAutoDiscovery");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][1], "sip.example.com");
  EXPECT_EQ(calls[0][2], "5061");
  EXPECT_EQ(calls[0][3], "");
  EXPECT_EQ(calls[0][4], user30);
  // A user name longer than the read buffer is cut, never overrun.
  engine->addAppParam("user", std::string(5000, 'x'));
  EXPECT_EQ(engine->startAutoDiscovery("sip.example.com", "5061"), 0);
  calls = sim.calls("StartHttpTunnelAutoDiscovery");
  ASSERT_EQ(calls.size(), 2u);
  // The 5000-character name arrives cut to one less than VNTR_QEN_KV_MAX_VALUE.
  EXPECT_EQ(calls[1][4], std::string(VNTR_QEN_KV_MAX_VALUE - 1, 'x'));
  // The outcome arrives on the discovery callback only.
  ASSERT_TRUE(discovery.waitFor(TLRN_AVC_AUTODISCOVERY_SUCCESS));
  for (const RecordedEvent& e : settle()) EXPECT_NE(e.event, TLRN_AVC_AUTODISCOVERY_SUCCESS);
}

}  // namespace
