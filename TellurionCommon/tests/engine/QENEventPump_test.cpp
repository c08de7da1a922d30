#include "QENEventPump.h"

#include "TestEnvironment.h"
#include "VNTR_Plugin_EventQ.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// An SDK event with nothing in it; whoever takes it deletes it, as the SDK's FreeEvent would.
class BlankEvent : public VNTR_QEN_Event {
 public:
  ~BlankEvent() override = default;
  int32_t GetType() const override { return VNTR_QEN_NETWORK_CHANGED; }
  int32_t GetCallHandle() const override { return -1; }
  const char* GetReason() const override { return ""; }
  void GetVideoSize(int32_t* width, int32_t* height) const override { *width = *height = 0; }
  int32_t GetStreamId() const override { return 0; }
  const char* GetRemoteVideoDisplayName() const override { return ""; }
  int32_t GetRemoteVideoStreamCount() const override { return 0; }
  bool IsVideoOK() const override { return true; }
  int32_t GetAutoDiscoveryStatus() const override { return 0; }
  bool IsMuted() const override { return false; }
  const char* GetPeerName() const override { return ""; }
  const char* GetCallerDisplayName() const override { return ""; }
  const char* GetCalleeDisplayName() const override { return ""; }
  int32_t GetCallMode() const override { return 0; }
  const char* GetPlugDeviceName() const override { return ""; }
  const char* GetPlugDeviceHandle() const override { return ""; }
  bool GetPlugDeviceStatus() const override { return false; }
  const char* GetNetworkIPAddress() const override { return ""; }
  bool IsActiveSpeaker() const override { return false; }
  int32_t GetActiveSpeakerStreamId() const override { return 0; }
};

void giveBack(VNTR_QEN_Event* event) { delete static_cast<BlankEvent*>(event); }

// Fails if stop() returns while the event thread is still in the handler or can still hand it an
// event, or if an event queued at stop() is lost instead of reaching drain().
TEST(QENEventPumpTest, NoHandlerRunsAfterStopReturns) {
  tltest::dataHome();
  QENEventPump pump;
  std::atomic<bool> stopReturned{false};
  std::atomic<int> entered{0};
  std::atomic<int> handled{0};
  std::atomic<int> lateCalls{0};
  pump.start([&](VNTR_QEN_Event* event) {
    ++entered;
    if (stopReturned) ++lateCalls;
    // Widens the window in which a stop() that does not wait would return under the handler.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stopReturned) ++lateCalls;
    ++handled;
    giveBack(event);
  });
  ASSERT_NE(pump.eventSink(), nullptr);
  ASSERT_NE(pump.logSink(), nullptr);

  // The SDK's side: one thread that keeps queueing while the pump is stopped under it.
  std::atomic<bool> producing{true};
  int appended = 0;
  std::thread sdkThread([&] {
    while (producing) {
      pump.eventSink()->AppendEvent(new BlankEvent);
      ++appended;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 100; ++i) {
      pump.eventSink()->AppendEvent(new BlankEvent);
      ++appended;
    }
  });
  // stop() comes while the handler is most likely inside its third event.
  ASSERT_TRUE(tltest::waitUntil([&] { return entered >= 3; }));
  pump.stop();
  stopReturned = true;
  producing = false;
  sdkThread.join();

  EXPECT_EQ(lateCalls, 0);
  // Everything queued after the last handled event waits for drain(), none taken meanwhile.
  int drained = 0;
  pump.drain([&](VNTR_QEN_Event* event) {
    ++drained;
    giveBack(event);
  });
  EXPECT_GE(drained, 100);
  EXPECT_EQ(handled + drained, appended);
  pump.releaseSinks();
  EXPECT_EQ(pump.eventSink(), nullptr);
  EXPECT_EQ(pump.logSink(), nullptr);
}

// Fails if a pump started again after stop() does not run its handler on a new event thread, or
// if the owner's thread is taken for the event thread.
TEST(QENEventPumpTest, StartsAgainAfterStopOnItsOwnThread) {
  tltest::dataHome();
  QENEventPump pump;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> onEventThread{0};
    std::atomic<int> handled{0};
    pump.start([&](VNTR_QEN_Event* event) {
      if (pump.isEventThread()) ++onEventThread;
      ++handled;
      giveBack(event);
    });
    EXPECT_FALSE(pump.isEventThread());
    pump.eventSink()->AppendEvent(new BlankEvent);
    ASSERT_TRUE(tltest::waitUntil([&] { return handled == 1; }));
    EXPECT_EQ(onEventThread, 1);
    pump.stop();
    pump.stop();  // a second stop finds nothing to join
    EXPECT_FALSE(pump.isEventThread());
    pump.drain(giveBack);
    pump.releaseSinks();
  }
}

}  // namespace
