// The X event loop on a private Xvfb: X events and posted work reach its thread, a stop ends it
// before anything more is served, and a lost server ends it without ending the process.
// Before Xlib, whose None and Bool macros break GoogleTest's declarations.
#include <gtest/gtest.h>

#include "EventLoop.h"
#include "LoopSeams.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

#include <X11/Xatom.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// When the X server goes away inside XPending, Xlib's recovery path releases the display lock
// twice (libX11 1.8); that is Xlib's own doing, on a connection that is dead from then on.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so\n"; }

namespace {

using namespace std::chrono_literals;

// An EventLoop served by a thread of its own, as the bars and the watch serve theirs: the loop is
// made, opened, set up (`setUp`, on that thread) and run there. The destructor stops the queue and
// joins.
class LoopThread {
 public:
  using SetUp = std::function<void(tlx11::EventLoop&)>;

  explicit LoopThread(SetUp setUp, const tlx11::Policy& policy = {},
                      std::shared_ptr<tlx11::LoopQueue> queue = std::make_shared<tlx11::LoopQueue>())
      : mQueue(std::move(queue)) {
    mThread = std::thread([this, setUp = std::move(setUp), policy] {
      tlx11::EventLoop loop(mQueue);
      const bool opened = loop.open(policy);
      mDisplay = loop.display();
      if (opened && setUp) setUp(loop);
      mOpened.set_value(opened);
      loop.run();
      mLost = loop.lost();
      mEnded = true;
    });
  }
  ~LoopThread() {
    mQueue->stop();
    mThread.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Waits until the loop is set up and about to run.
  bool opened() { return mOpenedFuture.get(); }
  tlx11::LoopQueue& queue() { return *mQueue; }
  std::thread::id id() const { return mThread.get_id(); }
  // The loop's connection, once opened() has answered.
  Display* display() const { return mDisplay; }
  bool ended() const { return mEnded; }
  bool lost() const { return mLost; }

 private:
  std::shared_ptr<tlx11::LoopQueue> mQueue;
  std::promise<bool> mOpened;
  std::future<bool> mOpenedFuture = mOpened.get_future();
  Display* mDisplay = nullptr;  // written by the loop's thread before it answers opened()
  std::atomic<bool> mEnded{false};
  std::atomic<bool> mLost{false};
  std::thread mThread;  // last: it starts once everything above exists
};

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// A private X server and a second client on it (the peer), which makes the loop's connection
// receive events.
class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.running());
    mPeer.reset(XOpenDisplay(nullptr));
    ASSERT_NE(mPeer, nullptr);
  }

  // A window of the loop's connection that listens for property changes, made on its thread.
  static ::Window listeningWindow(tlx11::EventLoop& loop) {
    Display* display = loop.display();
    const ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    XSync(display, False);
    return window;
  }

  // The peer changes a property of `window` `count` times and waits until the server has sent
  // the loop's connection every event of them.
  void changeProperty(::Window window, int count) {
    const Atom name = XInternAtom(mPeer.get(), "TL_LOOP_TEST", False);
    for (int i = 0; i < count; ++i) {
      const unsigned char value = static_cast<unsigned char>(i);
      XChangeProperty(mPeer.get(), window, name, XA_STRING, 8, PropModeReplace, &value, 1);
    }
    XSync(mPeer.get(), False);
  }

  XvfbServer mServer{320, 240, {}};
  std::unique_ptr<Display, DisplayCloser> mPeer;
};

// Fails if an X event of the loop's connection does not reach the handler, reaches it on another
// thread, or if quit() from the handler does not end the loop.
TEST_F(EventLoopTest, AnXEventReachesTheHandlerOnTheLoopsThread) {
  std::promise<::Window> made;
  std::mutex mutex;
  std::vector<::Window> seen;           // guarded by mutex
  std::vector<std::thread::id> threads;  // guarded by mutex
  LoopThread loop([&](tlx11::EventLoop& l) {
    made.set_value(listeningWindow(l));
    l.setEventHandler([&](const XEvent& event) {
      if (event.type != PropertyNotify) return;
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(event.xproperty.window);
      threads.push_back(std::this_thread::get_id());
      l.quit();
    });
  });
  ASSERT_TRUE(loop.opened());
  const ::Window window = made.get_future().get();
  changeProperty(window, 1);
  EXPECT_TRUE(tltest::waitUntil([&] { return loop.ended(); }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, std::vector<::Window>{window});
  EXPECT_EQ(threads, std::vector<std::thread::id>{loop.id()});
}

// Fails if work posted from another thread waits for an X event that never comes, runs out of
// order or on another thread, if work posted before the loop runs is lost, or if a post after
// the loop's end is accepted.
TEST_F(EventLoopTest, PostedWorkRunsInOrderOnTheLoopsThreadWithoutAnXEvent) {
  auto queue = std::make_shared<tlx11::LoopQueue>();
  std::mutex mutex;
  std::vector<int> order;                // guarded by mutex
  std::vector<std::thread::id> threads;  // guarded by mutex
  auto task = [&](int n) {
    return [&, n] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(n);
      threads.push_back(std::this_thread::get_id());
    };
  };
  ASSERT_TRUE(queue->post(task(1)));
  {
    LoopThread loop(nullptr, {}, queue);
    ASSERT_TRUE(loop.opened());
    ASSERT_TRUE(queue->post(task(2)));
    ASSERT_TRUE(queue->post(task(3)));
    EXPECT_TRUE(tltest::waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return order.size() == 3;
    }));
    EXPECT_FALSE(loop.ended());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, loop.id()));
  }
  EXPECT_FALSE(queue->post(task(4)));
}

// Fails if the loop runs the rest of a batch of posted work after a task of that batch quit it: a
// loop that has quit serves nothing more, and what waits is dropped unrun, as after a stop. The
// three tasks wait before the loop runs, so its first take gets them as one batch.
TEST_F(EventLoopTest, QuitFromATaskDropsTheRestOfItsBatch) {
  std::atomic<int> ranAfterQuit{0};
  LoopThread loop([&](tlx11::EventLoop& l) {
    ASSERT_TRUE(l.queue()->post([&l] { l.quit(); }));
    ASSERT_TRUE(l.queue()->post([&] { ++ranAfterQuit; }));
    ASSERT_TRUE(l.queue()->post([&] { ++ranAfterQuit; }));
  });
  ASSERT_TRUE(loop.opened());
  EXPECT_TRUE(tltest::waitUntil([&] { return loop.ended(); }));
  EXPECT_EQ(ranAfterQuit.load(), 0);
}

// Fails if a timer does not tick again after its period, or ticks on after it is killed.
TEST_F(EventLoopTest, TimersTickUntilKilled) {
  int ticks = 0;  // the loop's thread only, until the loop has ended
  LoopThread loop([&](tlx11::EventLoop& l) {
    l.setTimer(1, std::chrono::milliseconds(1), [&] {
      if (++ticks < 3) return;
      l.killTimer(1);
      // A later timer ends the loop, so a tick of a timer not killed would still be counted.
      l.setTimer(2, std::chrono::milliseconds(20), [&l] { l.quit(); });
    });
  });
  ASSERT_TRUE(loop.opened());
  ASSERT_TRUE(tltest::waitUntil([&] { return loop.ended(); }));
  EXPECT_EQ(ticks, 3);
}

// Fails if a due timer is not set due a period later, so that it ticks on every pass of the loop
// (the X threads would spin, and a timer that closes a window would close it at once). By the
// loop's own clock a 200 ms timer ticks at most five times before a 1 s timer set after it ends
// the loop, and once more if the loop wakes late for that last one.
TEST_F(EventLoopTest, ATimerTicksOncePerPeriod) {
  int ticks = 0;  // the loop's thread only, until the loop has ended
  LoopThread loop([&](tlx11::EventLoop& l) {
    l.setTimer(1, 200ms, [&] { ++ticks; });
    l.setTimer(2, 1s, [&l] { l.quit(); });
  });
  ASSERT_TRUE(loop.opened());
  ASSERT_TRUE(tltest::waitUntil([&] { return loop.ended(); }));
  // Both are due when the second one ends the loop, and the first ticks first.
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 6);
}

// Fails if killAllTimers() leaves a timer running: of two timers that tick every millisecond,
// neither ticks again after a posted task kills all timers, though the loop runs on until a
// timer set after the kill, and due later than both, ends it.
TEST_F(EventLoopTest, KillAllTimersStopsEveryTimer) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  tlx11::EventLoop* served = nullptr;  // written before opened() answers
  LoopThread loop([&](tlx11::EventLoop& l) {
    served = &l;
    l.setTimer(1, 1ms, [&] { ++first; });
    l.setTimer(2, 1ms, [&] { ++second; });
  });
  ASSERT_TRUE(loop.opened());
  ASSERT_TRUE(tltest::waitUntil([&] { return first > 0 && second > 0; }));
  int firstAtKill = -1;   // written by the loop's thread before it ends
  int secondAtKill = -1;  // likewise
  ASSERT_TRUE(loop.queue().post([&] {
    served->killAllTimers();
    firstAtKill = first;
    secondAtKill = second;
    served->setTimer(3, 30ms, [&] { served->quit(); });
  }));
  ASSERT_TRUE(tltest::waitUntil([&] { return loop.ended(); }));
  EXPECT_EQ(first.load(), firstAtKill);
  EXPECT_EQ(second.load(), secondAtKill);
}

// Fails if the loop sleeps on after a stop whose wake-up its own take of work consumed without
// finding work: with no timer left to wake it, it would sleep for ever. The stop is made to land
// between the loop's check for a stop and that take, a moment real threads hit only by chance.
TEST_F(EventLoopTest, AStopJustBeforeAnEmptyTakeEndsTheLoop) {
  auto queue = std::make_shared<tlx11::LoopQueue>();
  LoopThread loop(
      [queue](tlx11::EventLoop& l) {
        l.setTimer(1, 1ms, [&l, queue] {
          l.killTimer(1);
          // After this tick the loop checks for a stop, then locks its queue to take work.
          loopseams::beforeNextLock([queue] { queue->stop(); });
        });
      },
      {}, queue);
  ASSERT_TRUE(loop.opened());
  EXPECT_TRUE(tltest::waitUntil([&] { return loop.ended(); }));
}

// Fails if a stop from another thread waits until the X events already sent to the loop are
// served (or is lost), or if work still waiting is run after it.
TEST_F(EventLoopTest, StopEndsTheLoopThoughEventsWait) {
  constexpr int kEvents = 200;
  std::promise<::Window> made;
  std::promise<void> first;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> handled{0};
  std::atomic<bool> ranAfterStop{false};
  LoopThread loop([&](tlx11::EventLoop& l) {
    made.set_value(listeningWindow(l));
    l.setEventHandler([&](const XEvent& event) {
      if (event.type != PropertyNotify) return;
      // The first event holds the loop until the stop has come; the rest wait behind it.
      if (++handled == 1) {
        first.set_value();
        released.wait();
      }
    });
  });
  ASSERT_TRUE(loop.opened());
  changeProperty(made.get_future().get(), kEvents);
  first.get_future().wait();
  ASSERT_TRUE(loop.queue().post([&] { ranAfterStop = true; }));
  loop.queue().stop();
  release.set_value();
  EXPECT_TRUE(tltest::waitUntil([&] { return loop.ended(); }));
  EXPECT_EQ(handled.load(), 1);
  EXPECT_FALSE(ranAfterStop.load());
  EXPECT_FALSE(loop.queue().post([] {}));
}

std::atomic<int> gLossReports{0};
void countLoss(Display*) { ++gLossReports; }

// Fails if losing the server ends the process (Xlib's default), leaves the loop waiting for
// ever, is not told, or is not recorded, so that the loop's end closes the dead connection with
// XCloseDisplay (which runs the extensions' close hooks over its torn-down state and can crash).
// Whether poll() marks the connection readable when it reports the hang-up differs between
// systems; both are tried.
TEST(EventLoopLostServer, ALostServerEndsTheLoopAndIsRecorded) {
  struct Case {
    const char* name;
    bool hangUpAlone;
  };
  for (const Case& c : {Case{"readable at the hang-up", false}, Case{"a hang-up alone", true}}) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<XvfbServer>(320, 240, std::vector<XvfbServer::Monitor>{});
    ASSERT_TRUE(server->running());
    gLossReports = 0;
    tlx11::Policy policy;
    policy.reportLoss = &countLoss;
    Display* display = nullptr;
    {
      LoopThread loop(nullptr, policy);
      ASSERT_TRUE(loop.opened());
      display = loop.display();
      loopseams::forgetClosedDisplays();
      if (c.hangUpAlone) loopseams::reportHangUpAlone(ConnectionNumber(display));
      server->stop();
      EXPECT_TRUE(tltest::waitUntil([&] { return loop.ended(); }));
      loopseams::reportHangUpAlone(-1);
      EXPECT_TRUE(loop.lost());
      EXPECT_EQ(gLossReports.load(), 1);
    }
    EXPECT_FALSE(loopseams::wasClosed(display));
  }
}

}  // namespace
