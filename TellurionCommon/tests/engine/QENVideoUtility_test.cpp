#include "QENSimHarness.h"
#include "QENVideoUtility.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

  // A refresh of 0 removes nothing; later reports only add.
  recorder.clear();
  registry.remoteRefresh(0);
  registry.remoteVideoStatusChange(20);
  registry.remoteVideoStatusChange(8);
  EXPECT_EQ(recorder.types(), std::vector<int>{27});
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
