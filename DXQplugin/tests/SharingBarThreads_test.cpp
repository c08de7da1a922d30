// The sharing bar's thread against its callbacks and its starters: a callback its owner let go, a
// stop while a callback runs or from inside one, the bar asked from its own callback, a start
// while a stop waits for a held callback, a wait for a slow bar to show, a wait queued where the
// bar thread is held.
#include "SharingBarFixture.h"

#include "ISharingIndicator.h"
#include "Latch.h"
#include "SharingBarThread.h"
#include "SharingLogs.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace DXQ {
namespace {
using namespace std::chrono_literals;
namespace L = SharingBarLayout;
using bartest::RecordingCallback;
using bartest::RecordingSettings;
using bartest::SharingBarTest;
using tltest::Latch;
using tltest::waitUntil;

// Fails if the bar keeps its scripting object alive or calls it after its owner let it go: a
// click then must reach no one (AddressSanitizer sees a call into a destroyed object).
TEST_F(SharingBarTest, CallbackHeldWeakly) {
  auto capturer = makeCapturer();
  const DSRect bar = startBar(*capturer, "DISPLAY1");
  std::weak_ptr<RecordingCallback> watch = mCallback;
  mCallback.reset();
  EXPECT_TRUE(watch.expired());
  click(bar, L::kStopRect);
  click(bar, L::kVideoRect);
  // The clicks have been handled once the video picture has changed.
  EXPECT_TRUE(waitUntil([&] { return controlPixels(bar, L::kVideoRect) == picture("Video_Click.bmp"); }));
  capturer->stopSharingWindow();
}

// Fails if stopping the bar while a click's callback runs races with the bar thread or returns
// before the bar thread has ended (the callback still running on an object its owner is about
// to destroy). Run under ThreadSanitizer.
TEST_F(SharingBarTest, StopWhileAClickIsHandled) {
  auto capturer = makeCapturer();
  const DSRect bar = startBar(*capturer, "DISPLAY1");
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  bool finished = false;
  mCallback->during = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    finished = true;
  };
  click(bar, L::kStopRect);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 15s, [&] { return entered; }));
  }
  const std::vector<::Window> windows = windowsNamed("DXQSharingBar");
  ASSERT_EQ(windows.size(), 1u);
  const size_t logged = dxqpage::sharingLogs().size();
  bool finishedWhenStopReturned = false;
  std::thread stopper([&] {
    capturer->stopSharingWindow();
    std::lock_guard<std::mutex> lock(mutex);
    finishedWhenStopReturned = finished;
  });
  // The stop has taken the bar down and let go of the capturer's lock: it waits for the bar
  // thread now, or returns if it does not wait. The window goes only once the callback returns
  // (the close waits its turn on the bar thread), so the stop shows by the line it logs under that
  // lock, and by the bar then being gone for a question, which takes the lock after the stop.
  EXPECT_TRUE(dxqpage::waitForLog(stopLine(windows[0]), logged));
  EXPECT_TRUE(capturer->comboKeys().empty());
  // Gives a stop that does not wait the chance to return while the callback still runs; a stop
  // that waits passes however the threads are scheduled.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  stopper.join();
  EXPECT_TRUE(finishedWhenStopReturned);
  EXPECT_TRUE(windowsNamed("DXQSharingBar").empty());
  EXPECT_EQ(mCallback->calls(), std::vector<std::string>{"stop"});
  capturer.reset();
}

// Fails if a stop called from inside one of the bar's own callbacks waits for the bar thread,
// which is itself (a deadlock, or std::terminate from joining itself), or leaves the bar up.
TEST_F(SharingBarTest, StopFromInsideACallback) {
  auto capturer = makeCapturer();
  const DSRect bar = startBar(*capturer, "DISPLAY1");
  WinDesktopCapturer* stopping = capturer.get();
  mCallback->during = [stopping] { stopping->stopSharingWindow(); };
  click(bar, L::kStopRect);
  EXPECT_TRUE(waitUntil([&] { return windowsNamed("DXQSharingBar").empty(); }));
  EXPECT_EQ(mCallback->calls(), std::vector<std::string>{"stop"});
  // The next bar starts afresh (a bar still taken as running would only be re-targeted), after
  // the old thread has been collected.
  mCallback->during = nullptr;
  EXPECT_EQ(startBar(*capturer, "DISPLAY2"), (DSRect{1400, 0, 1800, 65}));
  capturer->stopSharingWindow();
}

// Fails if asking the bar for its list from inside one of its own callbacks waits for the bar
// thread, which is itself (a hang): it answers nothing at once, and the bar answers other threads.
TEST_F(SharingBarTest, AskingTheBarFromItsOwnCallbackAnswersNothing) {
  auto capturer = makeCapturer();
  const DSRect bar = startBar(*capturer, "DISPLAY1");
  Latch asked;
  std::vector<std::string> keys{"none yet"};
  std::optional<std::string> selection{"none yet"};
  mCallback->during = [&] {
    keys = capturer->comboKeys();
    selection = capturer->comboSelection();
    asked.open();
  };
  click(bar, L::kVideoRect);
  if (!asked.waitFor(tltest::kWaitLimit)) {
    ADD_FAILURE() << "the bar thread waits for itself";
    std::abort();  // the bar thread cannot be ended any more
  }
  mCallback->during = nullptr;
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(selection, std::nullopt);
  EXPECT_EQ(capturer->comboKeys(), (std::vector<std::string>{"DISPLAY1", "DISPLAY2"}));
  EXPECT_EQ(capturer->comboSelection(), std::optional<std::string>("DISPLAY1"));
  capturer->stopSharingWindow();
}

// Fails if a start made while a stop waits for a bar thread held in a callback past that wait
// is lost: the stop must not put the old thread back in the place the new bar took (joining the
// new, running bar thread under the lock that thread needs: a hang; or destroying a running bar),
// the old bar's late end must leave the new bar running, and the old thread must still be joined.
TEST_F(SharingBarTest, AStartWhileAStopGivesUpOnAHeldCallback) {
  auto log = std::make_shared<std::vector<std::string>>();
  BarDesktopSettings desktop(std::make_unique<RecordingSettings>(true, 0, log));
  const RECT left{.left = 0, .top = 0, .right = 1280, .bottom = 1080};
  const RECT right{.left = 1280, .top = 0, .right = 1920, .bottom = 1080};
  const std::unique_ptr<ISharingIndicator> indicator =
      createSharingIndicator([left, right] { return std::vector<RECT>{left, right}; });
  // A wait short enough for a test; the callback below is held well past it.
  SharingBarThread bars(*indicator, desktop, 300ms);
  auto barsAt = [&](std::vector<DSRect> where) {
    return waitUntil([&] { return mServer.findWindows("DXQSharingBar") == where; });
  };
  // A bar runs and its thread serves it.
  auto serves = [&] {
    auto served = std::make_shared<Latch>();
    return bars.post([served](SharingBar&) { served->open(); }) && served->waitFor(tltest::kWaitLimit);
  };
  bars.start(left, 1, false, "DISPLAY1");
  ASSERT_TRUE(barsAt({DSRect{440, 0, 840, 65}}));

  Latch entered;
  Latch release;
  mCallback->during = [&] {
    entered.open();
    release.wait();
  };
  click(DSRect{440, 0, 840, 65}, L::kStopRect);
  ASSERT_TRUE(entered.waitFor(tltest::kWaitLimit));
  const std::vector<::Window> held = windowsNamed("DXQSharingBar");
  ASSERT_EQ(held.size(), 1u);
  const size_t logged = dxqpage::sharingLogs().size();
  Latch stopReturned;
  std::thread stopper([&] {
    bars.stop();
    stopReturned.open();
  });
  // The stop has let go of the lock and waits for the held thread: it logged the held bar under
  // the lock, and a task offered after that, which takes the lock, finds no bar.
  ASSERT_TRUE(dxqpage::waitForLog(stopLine(held[0]), logged));
  ASSERT_FALSE(bars.post([](SharingBar&) {}));
  bars.start(right, 2, false, "DISPLAY2");
  if (!stopReturned.waitFor(tltest::kWaitLimit)) {
    ADD_FAILURE() << "the stop hangs";
    std::abort();  // the threads cannot be ended any more
  }
  EXPECT_TRUE(serves());
  EXPECT_TRUE(barsAt({DSRect{440, 0, 840, 65}, DSRect{1400, 0, 1800, 65}}));
  EXPECT_EQ(*log, (std::vector<std::string>{"composition off", "composition on", "composition off"}));

  // The old bar closes once its callback returns; the new one goes on serving.
  release.open();
  EXPECT_TRUE(barsAt({DSRect{1400, 0, 1800, 65}}));
  EXPECT_TRUE(serves());
  stopper.join();
  bars.stop();
  EXPECT_TRUE(mServer.findWindows("DXQSharingBar").empty());
  EXPECT_EQ(mCallback->calls(), std::vector<std::string>{"stop"});
  mCallback->during = nullptr;
}

// Fails if the wait for the bar ends before the screen shows it as asked: a sharing thread takes
// its first picture after that wait, and a bar thread slower than the settle time (here, a slow
// read of the list's windows, which comes before the window shows) put the bar and its frame on
// the screen after the picture, so the next update of changed rectangles carried the whole
// screen. The same for a re-target queued behind a slow refill of the list.
TEST_F(SharingBarTest, TheWaitForTheBarEndsOnceTheScreenShowsIt) {
  auto capturer = makeCapturer();
  capturer->setWindowListSource([] {
    std::this_thread::sleep_for(500ms);
    return std::vector<WinDesktopCapturer::WindowEntry>{};
  });
  ASSERT_TRUE(capturer->selectMonitor("DISPLAY2"));
  ASSERT_TRUE(capturer->startSharingWindow(true, "DISPLAY2"));
  ASSERT_TRUE(capturer->waitUntilSharingWindowShown());
  // No waiting from here on: what the start asked for is on the screen.
  const DSRect bar{1400, 0, 1800, 65};
  EXPECT_EQ(mServer.findWindows("DXQSharingBar"), std::vector<DSRect>{bar});
  EXPECT_EQ(controlPixels(bar, L::kStopRect), picture("Stop_Normal.bmp"));
  EXPECT_EQ(mServer.findWindows("MonitorFrame"), (std::vector<DSRect>{DSRect{1280, 0, 1920, 1080}}));
  EXPECT_EQ(mServer.screenshot(DSRect{1281, 500, 1282, 501})[0], bartest::kFrameColour);

  capturer->refreshAppSelectionCombo();
  ASSERT_TRUE(capturer->startSharingWindow(false, "DISPLAY2"));
  ASSERT_TRUE(capturer->waitUntilSharingWindowShown());
  EXPECT_TRUE(mServer.findWindows("MonitorFrame").empty());
  EXPECT_EQ(mServer.screenshot(DSRect{1281, 500, 1282, 501})[0], kBelow);
  capturer->stopSharingWindow();
  EXPECT_FALSE(capturer->waitUntilSharingWindowShown());
}

// Whether thread `tid` of this process sleeps in the kernel: a waiter for the bar that has queued
// its round trip, or waits at the bar's set-up, and does nothing more until it is woken.
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "<tid> (<name>) <state> ...": the name may hold anything but ends at the last ')'.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A wait for the bar on a thread of its own, which looks at the screen as soon as it returns, and
// the bar's window list, whose reads (on the bar thread) can hold it: read number `holdRead` until
// `holdGo` opens; read number `checkRead` until the waiter has looked, unless the waiter sleeps
// without having returned (its round trip then waits behind this read, and the read goes on).
struct HeldBarWait {
  std::mutex mutex;
  int reads = 0;      // guarded by mutex
  int holdRead = 0;   // guarded by mutex
  int checkRead = 0;  // guarded by mutex
  Latch holdEntered;
  Latch holdGo;
  std::atomic<pid_t> barThread{0};     // as the held read saw it
  std::atomic<bool> inCheckRead{false};
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> returned{false};
  Latch looked;
  bool shown = false;
  std::vector<DSRect> bars;
  std::vector<DSRect> frames;

  std::vector<WinDesktopCapturer::WindowEntry> read() {
    int number = 0;
    int hold = 0;
    int check = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      number = ++reads;
      hold = holdRead;
      check = checkRead;
    }
    if (number == hold) {
      barThread = static_cast<pid_t>(::gettid());
      holdEntered.open();
      holdGo.wait();
    }
    if (number == check) {
      inCheckRead = true;
      EXPECT_TRUE(waitUntil([this] { return looked.isOpen() || (!returned && waiter != 0 && asleep(waiter)); }));
    }
    return {};
  }
  // The reads after the ones made so far: the next holds, the one after waits for the look.
  void holdNextReads() {
    std::lock_guard<std::mutex> lock(mutex);
    holdRead = reads + 1;
    checkRead = reads + 2;
  }
  std::thread startWaiter(WinDesktopCapturer& capturer, XvfbServer& server) {
    std::thread thread([this, &capturer, &server] {
      waiter = static_cast<pid_t>(::gettid());
      shown = capturer.waitUntilSharingWindowShown();
      returned = true;
      bars = server.findWindows("DXQSharingBar");
      frames = server.findWindows("MonitorFrame");
      looked.open();
    });
    // Its round trip queued, or its wait for the set-up begun.
    EXPECT_TRUE(waitUntil([this] { return waiter != 0 && asleep(waiter); }));
    return thread;
  }
};

// Fails if the wait for the bar can end before the screen shows what was asked of the bar before
// it: with the set-up not waited for, the wait's round trip was queued while the set-up ran, ahead
// of the frame's show that the set-up queues; without the round trip, the bar's requests (sent,
// as each change ends in a flush) were not yet drawn when the wait returned. Either way the screen
// showed it a moment later, by chance before the test looked. Here the bar thread is held in a read
// of its window list queued behind the wait, so the frame's show waits behind it; and the server
// is held (grabbed) while the bar moves until the bar thread waits for the server's answer in the
// wait (or the waiter has looked), so only a round trip lets the waiter see the move. The waiter
// looks at the screen as soon as it returns.
TEST_F(SharingBarTest, TheWaitForTheBarEndsOnceTheScreenShowsWhatCameBefore) {
  const RECT left{.left = 0, .top = 0, .right = 1280, .bottom = 1080};
  const L::Point atLeft = L::barPosition(left);
  struct Case {
    const char* name;
    bool heldSetUp;  // the wait comes during the set-up; else behind a move to the left monitor
    std::vector<DSRect> bars;
    std::vector<DSRect> frames;
  };
  const Case cases[] = {
      {"during the set-up", true, {DSRect{1400, 0, 1800, 65}}, {DSRect{1280, 0, 1920, 1080}}},
      {"behind a move", false, {DSRect{atLeft.x, atLeft.y, atLeft.x + L::kWidth, atLeft.y + L::kHeight}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBarWait scene;
    auto capturer = makeCapturer();
    capturer->setWindowListSource([&scene] { return scene.read(); });
    ASSERT_TRUE(capturer->selectMonitor("DISPLAY2"));
    if (c.heldSetUp) scene.holdNextReads();
    ASSERT_TRUE(capturer->startSharingWindow(c.heldSetUp, "DISPLAY2"));
    if (!c.heldSetUp) {
      ASSERT_TRUE(capturer->waitUntilSharingWindowShown());
      scene.holdNextReads();
      capturer->refreshAppSelectionCombo();
    }
    const bool held = scene.holdEntered.waitFor(tltest::kWaitLimit);
    if (held && !c.heldSetUp) capturer->moveSharingWindow(left);
    std::thread waiter = scene.startWaiter(*capturer, mServer);
    capturer->refreshAppSelectionCombo();
    if (!c.heldSetUp) mServer.grab();
    scene.holdGo.open();
    if (!c.heldSetUp) {
      // The bar thread sleeps in the wait's round trip, which the grab holds, or the waiter has
      // looked without one.
      EXPECT_TRUE(waitUntil([&] {
        return scene.looked.isOpen() || (!scene.inCheckRead && asleep(scene.barThread));
      }));
      mServer.releaseGrab();
    }
    waiter.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(scene.shown);
    EXPECT_EQ(scene.bars, c.bars);
    EXPECT_EQ(scene.frames, c.frames);
    capturer->stopSharingWindow();
  }
}

}  // namespace
}  // namespace DXQ
