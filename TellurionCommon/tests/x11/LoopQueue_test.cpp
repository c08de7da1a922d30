// The bounded call to an X event loop's thread, on a private Xvfb: the one way other threads
// wait for an answer from a loop, so none of them can wait for ever, nor the loop for itself.
// Before Xlib, whose None and Bool macros break GoogleTest's declarations.
#include <gtest/gtest.h>

#include "EventLoop.h"
#include "Latch.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tltest::Latch;

// A loop served by a thread of its own on a private server; the destructor stops and joins it.
class ServedLoop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mServer.running()); }
  void TearDown() override {
    mQueue->stop();
    if (mThread.joinable()) mThread.join();
  }
  void serve() {
    mThread = std::thread([queue = mQueue] {
      tlx11::EventLoop loop(queue);
      if (loop.open()) loop.run();
    });
  }
  // The loop's thread, asked through the queue; its answer is needed by the cases below.
  std::optional<std::thread::id> loopThread() {
    return mQueue->call<std::thread::id>([] { return std::this_thread::get_id(); }, 1h);
  }

  XvfbServer mServer{320, 240, {}};
  std::shared_ptr<tlx11::LoopQueue> mQueue = std::make_shared<tlx11::LoopQueue>();
  std::thread mThread;
};

// Fails if a call does not bring back what its work answered on the loop's thread.
TEST_F(ServedLoop, ACallAnswersWhatItsWorkReturnedOnTheLoopsThread) {
  serve();
  const std::optional<std::thread::id> id = loopThread();
  ASSERT_TRUE(id.has_value());
  EXPECT_NE(*id, std::this_thread::get_id());
  EXPECT_EQ(mQueue->call<int>([] { return 7; }, 1h), std::optional<int>(7));
}

// Fails if a call made on the loop's own thread (from a handler, a tick or a task) waits for
// itself, for its limit or for ever, instead of being refused at once without running its work.
TEST_F(ServedLoop, ACallOnTheLoopsOwnThreadIsRefused) {
  serve();
  ASSERT_TRUE(loopThread().has_value());
  Latch answered;
  std::atomic<bool> ran{false};
  std::atomic<bool> refused{false};
  ASSERT_TRUE(mQueue->post([&] {
    refused.store(!mQueue->call<int>(
                          [&] {
                            ran.store(true);
                            return 1;
                          },
                          1h)
                          .has_value());
    answered.open();
  }));
  if (!answered.waitFor(tltest::kWaitLimit)) {
    ADD_FAILURE() << "the loop waits for itself";
    std::abort();  // its thread cannot be ended any more
  }
  EXPECT_TRUE(refused.load());
  EXPECT_FALSE(ran.load());
}

// Fails if a call waits past its limit while a task holds the loop, or if a call whose task is
// dropped unrun (the loop stopped meanwhile) still waits for its answer: the caller must not keep
// the promise its task would have kept.
TEST_F(ServedLoop, ACallEndsAtItsLimitOrWhenItsTaskIsDropped) {
  serve();
  ASSERT_TRUE(loopThread().has_value());
  Latch holding;
  Latch release;
  ASSERT_TRUE(mQueue->post([&] {
    holding.open();
    release.wait();
  }));
  ASSERT_TRUE(holding.waitFor(tltest::kWaitLimit));
  EXPECT_EQ(mQueue->call<int>([] { return 1; }, 20ms), std::nullopt);

  Latch ended;
  std::optional<int> dropped{-1};
  std::thread caller([&] {
    dropped = mQueue->call<int>([] { return 2; }, 1h);
    ended.open();
  });
  std::this_thread::sleep_for(50ms);  // widens the window in which the call's task waits in the queue
  mQueue->stop();
  release.open();
  if (!ended.waitFor(tltest::kWaitLimit)) {
    ADD_FAILURE() << "a dropped call still waits";
    std::abort();  // the caller cannot be ended any more
  }
  caller.join();
  EXPECT_EQ(dropped, std::nullopt);
}

// Fails if a call to a loop that never runs (its queue stopped: no display, or the loop ended)
// waits instead of being refused at once.
TEST(LoopQueueCall, AStoppedQueueRefusesAtOnce) {
  tlx11::LoopQueue queue;
  queue.stop();
  EXPECT_EQ(queue.call<int>([] { return 1; }, 1h), std::nullopt);
}

}  // namespace
