#include "TLBoundedThread.h"

#include "Latch.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tltest::Latch;

// Fails if a thread still running past its owner's wait is cut off when the program ends (a
// detached thread would be, and in an unloaded plug-in library it would run into unmapped code):
// the thread's last step must still happen.
TEST(BoundedThreadDeathTest, ThreadPastItsLimitStillEndsBeforeTheLibraryDoes) {
  const tltest::TempFolder folder("bounded");
  const std::string mark = folder.path() + "/mark";
  EXPECT_EXIT(
      {
        TLBoundedThread<> thread;
        const bool started = thread.start([mark] {
          std::this_thread::sleep_for(300ms);
          std::ofstream(mark) << "ended";
        });
        if (!started || thread.joinOrLeaveToLibraryEnd(10ms)) std::_Exit(3);  // it must not end within 10 ms
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(mark);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "ended");
}

// Fails if a body that ends within the limit is not joined at once.
TEST(BoundedThread, BodyWithinTheLimitIsJoined) {
  TLBoundedThread<> thread;
  ASSERT_TRUE(thread.start([] {}));
  EXPECT_TRUE(thread.joinOrLeaveToLibraryEnd(5s));
  EXPECT_TRUE(thread.joinOrLeaveToLibraryEnd(5s));  // nothing running any more
}

// Fails if the body's end is not signalled to a wait already under way, so that every bounded
// stop waits out its whole limit (ending a share would take its full 10 s). The body ends
// shortly after the wait has begun; the bound asked of the join is a third of the limit.
TEST(BoundedThread, ABodyThatEndsIsJoinedWellInsideTheLimit) {
  constexpr auto kLimit = 30s;
  TLBoundedThread<> thread;
  ASSERT_TRUE(thread.start([] { std::this_thread::sleep_for(100ms); }));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(thread.joinFor(kLimit));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  EXPECT_LT(waited.count(), std::chrono::milliseconds(kLimit / 3).count());
  EXPECT_FALSE(thread.joinable());
}

// Fails if a wait that runs out lets go of the thread, or if the destructor's final join returns
// before the body has ended (as a detach would).
TEST(BoundedThread, AWaitThatRunsOutKeepsTheThreadForTheFinalJoin) {
  Latch release;
  std::atomic<bool> ended{false};
  {
    TLBoundedThread<> thread;
    ASSERT_TRUE(thread.start([&] {
      release.wait();
      std::this_thread::sleep_for(50ms);  // widens the window in which a detached body still runs
      ended.store(true);
    }));
    EXPECT_FALSE(thread.joinFor(10ms));
    EXPECT_TRUE(thread.joinable());
    release.open();
  }
  EXPECT_TRUE(ended.load());
}

// An object whose destruction waits at a latch, held only by a thread's body.
struct SlowToRelease {
  explicit SlowToRelease(Latch& latch) : release(latch) {}
  ~SlowToRelease() { release.wait(); }
  Latch& release;
};

// Fails if the bounded wait counts a body as ended before what it holds is released: the last
// reference to an object may be among it, and a wait that then joins would block on that object's
// destructor past its limit (here for ever).
TEST(BoundedThread, WhatTheBodyHoldsIsPartOfTheBoundedWait) {
  Latch release;
  TLBoundedThread<> thread;
  // Held by the body alone: the test's thread must not end up releasing it itself.
  ASSERT_TRUE(thread.start([held = std::make_shared<SlowToRelease>(release)] {}));
  EXPECT_FALSE(thread.joinFor(20ms));
  release.open();
  EXPECT_TRUE(thread.joinFor(60s));
  EXPECT_FALSE(thread.joinable());
}

// Fails if a Boost thread ended by interruption (its body leaves by an exception that Boost takes)
// is not seen as ended, so that the wait runs out and the thread is kept as still running.
TEST(BoundedThread, AnInterruptedBoostThreadIsJoinedWithinTheWait) {
  TLBoundedThread<boost::thread> thread;
  ASSERT_TRUE(thread.start([] {
    for (;;) boost::this_thread::sleep_for(boost::chrono::hours(1));
  }));
  thread.thread().interrupt();
  EXPECT_TRUE(thread.joinFor(60s));
}

// Fails if the thread cannot tell that it is itself the held thread, or if a wait for itself
// blocks instead of answering at once that it still runs.
TEST(BoundedThread, ItsOwnThreadIsTold) {
  Latch go;
  TLBoundedThread<> thread;
  std::atomic<bool> current{false};
  std::atomic<bool> joinedItself{true};
  ASSERT_TRUE(thread.start([&] {
    go.wait();
    current.store(thread.isCurrent());
    joinedItself.store(thread.joinFor(1h));
  }));
  go.open();
  EXPECT_FALSE(thread.isCurrent());
  thread.join();
  EXPECT_TRUE(current.load());
  EXPECT_FALSE(joinedItself.load());
}

}  // namespace
