#include "QENSimHarness.h"
#include "QENVideoUtility.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using qentest::EventRecorder;
using qentest::RecordedEvent;

namespace {

class QENVideoUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::dataHome();
    registry.setCallback(recorder.callback());
  }
  QENVideoUtility registry;
  EventRecorder recorder;
};

// Fails if a known stream is announced twice, its type is overwritten, or a removal raises with
// the wrong data.
TEST_F(QENVideoUtilityTest, AddRemoveAndResize) {
  registry.add(5, 1, 640, 360);
  registry.add(5, 2, 1280, 720);  // already held: nothing
  registry.resize(42, 2, 800, 600);  // not held: still reported
  EXPECT_THROW(registry.remove(2, 5), std::runtime_error);  // held as local
  EXPECT_TRUE(registry.contains(5));
  registry.remove(1, 5);
  registry.remove(1, 5);  // gone: nothing
  const auto events = recorder.events();
  ASSERT_EQ(recorder.types(), (std::vector<int>{27, 29, 28}));
  EXPECT_EQ(events[0].record.getStreamId(), "5");
  EXPECT_EQ(events[0].record.getStreamType(), 1);
  EXPECT_EQ(events[0].record.getWidth(), 640);
  EXPECT_EQ(events[1].record.getStreamId(), "42");
  EXPECT_EQ(events[1].record.getHeight(), 600);
  EXPECT_EQ(events[2].record.getStreamType(), 1);
  EXPECT_EQ(events[2].record.getWidth(), 320);
  EXPECT_EQ(events[2].record.getHeight(), 180);
  EXPECT_FALSE(registry.contains(5));
}

// Fails if a remote refresh removes a reported, local or content stream, removes before the last
// expected report, or out of ascending id order.
TEST_F(QENVideoUtilityTest, RemoteRefreshReconcilesOnTheLastReport) {
  registry.add(3, 3, 320, 180);   // content
  registry.add(4, 1, 320, 180);   // local
  for (int id : {1, 2, 8, 11}) registry.add(id, 2, 320, 180);
  recorder.clear();
  registry.remoteRefresh(3);
  registry.remoteVideoStatusChange(7);
  registry.remoteVideoStatusChange(8);
  EXPECT_EQ(recorder.types(), std::vector<int>{27});  // only the new stream 7 so far
  registry.remoteVideoStatusChange(7);
  const auto events = recorder.events();
  ASSERT_EQ(recorder.types(), (std::vector<int>{27, 28, 28, 28}));
  EXPECT_EQ(events[0].record.getStreamId(), "7");
  EXPECT_EQ(events[1].record.getStreamId(), "1");
  EXPECT_EQ(events[2].record.getStreamId(), "2");
  EXPECT_EQ(events[3].record.getStreamId(), "11");
  EXPECT_TRUE(registry.contains(3));
  EXPECT_TRUE(registry.contains(4));
}

struct EndCase {
  const char* name;
  std::function<void(QENVideoUtility&)> act;
  std::vector<std::string> events;  // "<event> <id> <type>" in the order raised
  std::vector<int32_t> kept;        // ids the registry holds afterwards
};

// Fails if streams outlive what ended them: a refresh that announces no remote stream must
// remove every remote one (local and content stay), and the end of a call must remove every
// stream with its own type, so that the next call's streams, even under the same ids, are
// announced again.
TEST_F(QENVideoUtilityTest, StreamsEndWithTheirParticipantOrCall) {
  const EndCase cases[] = {
      {"refresh of 0 removes every remote stream", [](QENVideoUtility& r) { r.remoteRefresh(0); },
       {"28 1 2", "28 2 2"}, {3, 4}},
      {"reports after a refresh of 0 only add",
       [](QENVideoUtility& r) {
         r.remoteRefresh(0);
         r.remoteVideoStatusChange(9);
         r.remoteVideoStatusChange(2);
       },
       {"28 1 2", "28 2 2", "27 9 2", "27 2 2"}, {2, 3, 4, 9}},
      {"end of a call removes every stream", [](QENVideoUtility& r) { r.removeAll(); },
       {"28 1 2", "28 2 2", "28 3 3", "28 4 1"}, {}},
      {"the next call's streams are announced under the old ids",
       [](QENVideoUtility& r) {
         r.removeAll();
         r.add(4, 1, 640, 360);
         r.remoteRefresh(1);
         r.remoteVideoStatusChange(2);
       },
       {"28 1 2", "28 2 2", "28 3 3", "28 4 1", "27 4 1", "27 2 2"}, {2, 4}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    QENVideoUtility subject;
    subject.add(1, 2, 320, 180);  // remote
    subject.add(2, 2, 320, 180);  // remote
    subject.add(3, 3, 320, 180);  // content
    subject.add(4, 1, 320, 180);  // local
    EventRecorder events;
    subject.setCallback(events.callback());
    c.act(subject);
    std::vector<std::string> raised;
    for (const RecordedEvent& e : events.events()) {
      raised.push_back(std::to_string(e.event) + " " + e.record.getStreamId() + " " +
                       std::to_string(e.record.getStreamType()));
    }
    EXPECT_EQ(raised, c.events);
    std::vector<int32_t> kept;
    for (int32_t id : {1, 2, 3, 4, 9}) {
      if (subject.contains(id)) kept.push_back(id);
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// Fails if the registry raises without a callback, or if a callback that calls back into the
// registry (on the raising thread, under its lock) deadlocks.
TEST_F(QENVideoUtilityTest, CallbackMayReenterAndMayBeAbsent) {
  QENVideoUtility bare;
  bare.add(1, 2, 320, 180);
  EXPECT_TRUE(bare.contains(1));
  bare.remove(2, 1);
  EXPECT_FALSE(bare.contains(1));

  bool sawItself = false;
  registry.setCallback([&](const TLRN_AVC_Event& event, AVCEventParam*) {
    if (event == TLRN_AVC_ADD_VIDEO) sawItself = registry.contains(9);
  });
  registry.add(9, 2, 320, 180);
  EXPECT_TRUE(sawItself);
}

}  // namespace
