#include "TLThreadSlot.h"

#include "Latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tltest::Latch;

// Fails if a thread that outlives its stop's wait keeps (or takes back) the slot's place, so that
// the next start is refused or waits for it, or ends up joined by a start while that start's
// own thread is the one running; or if the thread is let go instead of being joined later.
TEST(ThreadSlot, AThreadPastItsWaitFinishesBesideTheNextOne) {
  TLThreadSlot<> slot;
  Latch releaseOld;
  std::atomic<bool> oldEnded{false};
  ASSERT_TRUE(slot.start([&] {
    releaseOld.wait();
    oldEnded.store(true);
  }));
  EXPECT_FALSE(slot.start([] {}));  // one current thread at a time
  EXPECT_FALSE(slot.finish(slot.release(), 20ms));
  EXPECT_FALSE(slot.busy());

  Latch newRuns;
  Latch releaseNew;
  ASSERT_TRUE(slot.start([&] {
    newRuns.open();
    releaseNew.wait();
  }));
  EXPECT_TRUE(newRuns.waitFor(60s));  // while the old one still runs
  EXPECT_FALSE(slot.reapFinishing(10ms));
  EXPECT_FALSE(oldEnded.load());

  releaseOld.open();
  EXPECT_TRUE(slot.reapFinishing(60s));
  EXPECT_TRUE(oldEnded.load());
  EXPECT_TRUE(slot.busy());  // the new one is untouched
  releaseNew.open();
  EXPECT_TRUE(slot.finish(slot.release(), 60s));
}

// Fails if the owner's end lets a finishing thread run on past it: the thread's last step must
// have happened when the slot is gone.
TEST(ThreadSlot, TheOwnersEndJoinsTheFinishingThreads) {
  Latch release;
  std::atomic<bool> ended{false};
  {
    TLThreadSlot<> slot;
    ASSERT_TRUE(slot.start([&] {
      release.wait();
      std::this_thread::sleep_for(50ms);  // widens the window in which a thread let go still runs
      ended.store(true);
    }));
    EXPECT_FALSE(slot.finish(slot.release(), 10ms));
    release.open();
  }
  EXPECT_TRUE(ended.load());
}

// Fails if a thread that stops itself waits for itself (a hang, or std::terminate from joining
// itself) instead of being kept for a later join.
TEST(ThreadSlot, AThreadStoppingItselfIsKeptWithoutWaiting) {
  TLThreadSlot<> slot;
  Latch started;
  Latch stopped;
  std::atomic<bool> joinedItself{true};
  std::atomic<bool> wasCurrent{false};
  ASSERT_TRUE(slot.start([&] {
    started.wait();
    wasCurrent.store(slot.isCurrent());
    joinedItself.store(slot.finish(slot.release(), 1h));
    stopped.open();
  }));
  started.open();
  ASSERT_TRUE(stopped.waitFor(60s));
  EXPECT_TRUE(wasCurrent.load());
  EXPECT_FALSE(joinedItself.load());
  EXPECT_FALSE(slot.busy());
  EXPECT_TRUE(slot.reapFinishing(60s));
}

}  // namespace
