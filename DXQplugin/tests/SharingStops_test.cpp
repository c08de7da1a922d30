// The scripting object's sharing threads in-process, on a private Xvfb: what a stop ends stays
// ended, however late the threads it stopped reach their next step; a run that cannot share ends;
// a bar that cannot start leaves a current run sharing.
#include "DXQplugin.h"
#include "DXQpluginAPI.h"
#include "JSObject.h"
#include "Latch.h"
#include "MonitorTables.h"
#include "OpenboxSession.h"
#include "QueueingHost.h"
#include "SharingBarLayout.h"
#include "SharingLogs.h"
#include "SharingSeams.h"
#include "SharingThreads.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "TestWindowProcess.h"
#include "WaitUntil.h"
#include "WindowCapturer.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// When the X server goes away inside XPending, Xlib's recovery path releases the display lock
// twice (libX11 1.8); that is Xlib's own doing, on a connection that is dead from then on.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so\n"; }

namespace {

using namespace std::chrono_literals;
using Kind = DXQ::SharingThreads::Kind;
using tltest::Latch;
using tltest::waitUntil;
using dxqpage::countInLogs;
using dxqpage::sharingLogs;
using dxqpage::waitForLog;

// Opens a latch when it goes, so that a test that ends early leaves no thread held for ever.
struct OpenAtEnd {
  Latch& latch;
  ~OpenAtEnd() { latch.open(); }
};

// Fails if a start of a kind does not wait for a thread of that kind that its stop gave up on
// (one busy past the stop's bound, as a slow monitor look-up keeps it): two runs of one kind
// would overlap, both capturing and firing updates. The start is refused while the old thread
// runs; once it has ended, the next start starts.
TEST(SharingThreadsTest, NoTwoThreadsOfAKindOverlap) {
  Latch held;
  Latch release;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  const auto body = [&](bool holds) {
    return [&, holds](uint64_t) {
      if (++running > 1) overlapped = true;
      if (holds) {
        held.open();
        release.wait();  // not an interruption point: the stop's interruption does not end it
      }
      --running;
    };
  };
  DXQ::SharingThreads threads;
  const OpenAtEnd releaseAtEnd{release};
  ASSERT_TRUE(threads.start(Kind::Window, body(true)));
  ASSERT_TRUE(held.waitFor(tltest::kWaitLimit));
  EXPECT_TRUE(threads.stop(Kind::Window));  // gives up on the thread after its bound
  EXPECT_FALSE(threads.start(Kind::Window, body(false)));
  release.open();
  EXPECT_TRUE(threads.start(Kind::Window, body(false)));
  threads.stop(Kind::Window);
  EXPECT_FALSE(overlapped.load());
}

// A browser whose main thread is the test's: the calls that other threads hand over wait until the
// test runs them. Thread: any may hand over; the test thread runs.
class HandOverHost : public QueueingHost {
 public:
  bool scheduleOnMainThread(std::function<void()> call) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(std::move(call));
    return true;
  }
  void runCalls() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      batch.swap(mCalls);
    }
    for (auto& call : batch) call();
  }
  size_t waiting() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls.size();
  }

 private:
  std::mutex mMutex;
  std::vector<std::function<void()>> mCalls;  // guarded by mMutex
};

// A private display with a window manager and a window to share.
class SharingStops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.running());
    ASSERT_TRUE(mOpenbox.running());
    mWindowId = mWindows.show("main", "x=200 y=150 w=600 h=400 colour=3060A0 title=Shared Window");
    ASSERT_NE(mWindowId, 0u);
  }
  void TearDown() override {
    sharingseams::beforeNextMonitorLookUp({});
    sharingseams::answerNoMonitors(false);
    sharingseams::beforeNextScreenSourceOn({}, {});
    sharingseams::beforeNextScreenGrab({});
  }

  // A content-sharing element: the plug-in object and its scripting object.
  struct Element {
    std::shared_ptr<DXQplugin> plugin;
    std::shared_ptr<DXQpluginAPI> api;
    ~Element() {
      plugin->shutdown();
      plugin->releaseRootJSAPI();
    }
  };
  // Without `host`, nothing reaches a page: the sharing threads' events are dropped.
  // `library`: the plug-in file the element says it runs from (its bar's pictures lie beside it).
  static std::unique_ptr<Element> makeElement(std::shared_ptr<QueueingHost> host = nullptr,
                                              const std::string& library = std::string(TL_BIN_DIR) + "/npDXQplugin.so") {
    if (!host) {
      host = std::make_shared<QueueingHost>();
      host->acceptCalls = false;
    }
    auto element = std::make_unique<Element>();
    element->plugin = std::make_shared<DXQplugin>();
    element->plugin->setHost(host);
    element->plugin->setFSPath(library);
    element->plugin->setWeakSelf(element->plugin);
    element->api = std::static_pointer_cast<DXQpluginAPI>(element->plugin->getRootJSAPI());
    return element;
  }

  std::string handleText() const { return std::to_string(static_cast<int32_t>(mWindowId)); }
  // The thread of `kind` has ended once its kind can start again (a start collects the ones
  // finishing).
  static bool threadEnds(Kind kind) {
    const bool ended = waitUntil([&] { return DXQ::SharingThreads::instance().start(kind, [](uint64_t) {}); });
    DXQ::SharingThreads::instance().stop(kind);
    return ended;
  }

  XvfbServer mServer{1920, 1080, {{"ONLY-1", DSRect{0, 0, 1920, 1080}, true}}};
  OpenboxSession mOpenbox;
  TestWindowProcess mWindows;
  uint64_t mWindowId = 0;
};

// Fails if a sharing thread that its stop gave up waiting for (held in its monitor look-up past
// the stop's bound, as a slow look-up holds it) still starts the bar once it goes on: the stop
// found no bar to stop, so a bar would stay on screen, the desktop settings switched off, with
// nothing shared. The stop that ends the thread may come from another scripting object of the
// process (the threads are the process's): it ends that thread's run just the same. Or if such a
// run ends without the thread's end line ("Thread died") after the line that says it stopped
// before its bar started: a reader of the log took the thread for one still running.
TEST_F(SharingStops, AThreadHeldBeforeItsBarStartsNoneAfterTheStop) {
  struct Case {
    const char* name;
    Kind kind;
    bool stoppedByAnother;
  };
  const Case cases[] = {{"desktop", Kind::Desktop, false},
                        {"window", Kind::Window, false},
                        {"desktop stopped by another element", Kind::Desktop, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tltest::dataHome();
    const size_t before = sharingLogs().size();
    Latch held;
    Latch release;
    const std::unique_ptr<Element> sharing = makeElement();
    ASSERT_TRUE(sharing->api);
    const std::unique_ptr<Element> other = c.stoppedByAnother ? makeElement() : nullptr;
    const OpenAtEnd releaseAtEnd{release};  // before the elements' ends, which join the thread
    if (c.kind == Kind::Window) {
      ASSERT_TRUE(sharing->api->selectWindow(std::to_string(static_cast<int32_t>(mWindowId))));
    }
    sharingseams::beforeNextMonitorLookUp([&] {
      held.open();
      release.wait();
    });
    if (c.kind == Kind::Desktop) {
      sharing->api->selectDesktop("DISPLAY1");
      sharing->api->startDesktopSharing();
    } else {
      sharing->api->startWindowSharing();
    }
    ASSERT_TRUE(held.waitFor(tltest::kWaitLimit));
    // Gives up on the held thread after its bound.
    if (other) {
      other->api->stopDesktopSharing();
    } else {
      sharing->api->stopSharing();
    }
    release.open();
    EXPECT_TRUE(threadEnds(c.kind));
    // A bar started at the thread's end would show within this (its window is its first step).
    EXPECT_FALSE(waitUntil([&] { return !mServer.findWindows("DXQSharingBar").empty(); }, 2s));
    const std::string logs = sharingLogs().substr(before);
    const bool window = c.kind == Kind::Window;
    const size_t stopped =
        logs.find(std::string(window ? " window" : " desktop") + " sharing stopped before its bar started; not sharing");
    ASSERT_NE(stopped, std::string::npos) << logs;
    EXPECT_NE(logs.find(window ? "window sharing Thread died" : "desktop sharing  Thread died", stopped),
              std::string::npos)
        << logs;
  }
}

// Fails if the end of a run that could not share, handed to the browser's thread, stops whatever
// run is current once it runs there: a share that the page started in between (a stop and a start
// at once) would be stopped by an end that was not its own. The failed run's end waits in the
// browser's queue until the next run of its kind has started.
TEST_F(SharingStops, AFailedRunsLateEndLeavesTheNextRunSharing) {
  struct Case {
    const char* name;
    Kind kind;
    std::string sharing;  // what the next run logs once it shares
  };
  const Case cases[] = {{"window", Kind::Window, "  started sharing " + handleText()},
                        {"desktop", Kind::Desktop, " desktopSharingProc monitor selected DISPLAY1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tltest::dataHome();
    auto host = std::make_shared<HandOverHost>();
    const std::unique_ptr<Element> sharing = makeElement(host);
    ASSERT_TRUE(sharing->api);
    host->runCalls();
    const size_t before = sharingLogs().size();
    // The failed run: its window on no monitor, or a monitor that is not there. Its end, handed
    // to the browser's thread, is the only call that waits there then.
    if (c.kind == Kind::Window) {
      ASSERT_TRUE(sharing->api->selectWindow(handleText()));
      sharingseams::answerNoMonitors(true);
      sharing->api->startWindowSharing();
    } else {
      sharing->api->selectDesktop("DISPLAY9");
      sharing->api->startDesktopSharing();
    }
    ASSERT_TRUE(waitUntil([&] { return host->waiting() > 0; }));
    // The page stops and starts again before that end has run.
    sharingseams::answerNoMonitors(false);
    if (c.kind == Kind::Window) {
      sharing->api->stopWindowSharing();
      sharing->api->startWindowSharing();
    } else {
      sharing->api->stopDesktopSharing();
      sharing->api->selectDesktop("DISPLAY1");
      sharing->api->startDesktopSharing();
    }
    host->runCalls();  // the failed run's end, late
    EXPECT_TRUE(DXQ::SharingThreads::instance().isRecorded(c.kind));
    EXPECT_TRUE(waitForLog(c.sharing, before));
    EXPECT_EQ(countInLogs("stopped before its bar started", before), 0u);
    sharing->api->stopSharing();
    EXPECT_TRUE(threadEnds(c.kind));
  }
}

// Fails if a window run that cannot share returns without ending: the share stays marked
// active, so every later start does nothing until a stop, and the page is never told. Or if a
// handle with junk after the number (never listed, so only set directly) shares the window of
// that number. Each run logs why, ends (the browser's thread stops it, which forgets its thread)
// and the next start starts a new thread.
TEST_F(SharingStops, AWindowRunThatCannotShareEnds) {
  struct Case {
    const char* name;
    std::string selected;
    bool noMonitors;
    std::string logged;
  };
  const Case cases[] = {
      {"junk after the handle", handleText() + "x", false, " no window " + handleText() + "x; not sharing"},
      {"no monitor", handleText(), true, " no monitor for window " + handleText() + "; not sharing"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tltest::dataHome();
    const size_t before = sharingLogs().size();
    auto host = std::make_shared<HandOverHost>();
    const std::unique_ptr<Element> sharing = makeElement(host);
    ASSERT_TRUE(sharing->api);
    sharingseams::answerNoMonitors(c.noMonitors);
    DXQ::WindowCapturer::setSelectedWindow(c.selected);
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      sharing->api->startWindowSharing();
      EXPECT_EQ(countInLogs(" starting  window sharing  thread", before), static_cast<size_t>(start));
      EXPECT_TRUE(waitUntil([&] {
        host->runCalls();
        return !DXQ::SharingThreads::instance().isRecorded(Kind::Window);
      }));
      EXPECT_EQ(countInLogs(c.logged, before), static_cast<size_t>(start));
    }
    sharingseams::answerNoMonitors(false);
    EXPECT_EQ(countInLogs("  started sharing ", before), 0u);
  }
}

// Fails if a window run whose bar cannot start (its monitor left the tables, as another listing
// may leave them) gives up sharing although nobody stopped it: only a run that is no longer
// current starts nothing. The bar's start fails here because the tables are emptied as the thread
// opens the capture source of the monitor it has just selected.
TEST_F(SharingStops, ABarThatCannotStartLeavesACurrentRunSharing) {
  tltest::dataHome();
  const size_t before = sharingLogs().size();
  const std::unique_ptr<Element> sharing = makeElement();
  ASSERT_TRUE(sharing->api);
  ASSERT_TRUE(sharing->api->selectWindow(handleText()));
  // The thread's own listing comes first; the capture source of the selected monitor after it.
  sharingseams::beforeNextMonitorLookUp([] {
    sharingseams::beforeNextScreenSourceOn(std::this_thread::get_id(),
                                           [] { DXQ::MonitorTables::instance().replace({}); });
  });
  sharing->api->startWindowSharing();
  EXPECT_TRUE(waitForLog("  started sharing " + handleText(), before));
  EXPECT_EQ(countInLogs("stopped before its bar started", before), 0u);
  EXPECT_TRUE(mServer.findWindows("DXQSharingBar").empty());
  sharing->api->stopSharing();
  // Before the display goes: a thread that outlives its stop's bound still uses it.
  EXPECT_TRUE(threadEnds(Kind::Window));
}

// Fails if the second's wait after the bar shows and the window is raised can be interrupted: a
// stop then ends the run with "window sharing  Thread interrupted" where the run should log that
// it started sharing and end at its loop's first check. The thread is held, past its bar's start,
// as it opens its capture engine; the stop comes then.
TEST_F(SharingStops, AStopBeforeTheSettleEndsTheRunAfterIt) {
  tltest::dataHome();
  const size_t before = sharingLogs().size();
  Latch held;
  Latch release;
  const std::unique_ptr<Element> sharing = makeElement();
  ASSERT_TRUE(sharing->api);
  const OpenAtEnd releaseAtEnd{release};
  ASSERT_TRUE(sharing->api->selectWindow(handleText()));
  // The thread's own listing, then the source of the monitor it selects, then its engine's.
  sharingseams::beforeNextMonitorLookUp([&] {
    const std::thread::id self = std::this_thread::get_id();
    sharingseams::beforeNextScreenSourceOn(self, [&, self] {
      sharingseams::beforeNextScreenSourceOn(self, [&] {
        held.open();
        release.wait();
      });
    });
  });
  sharing->api->startWindowSharing();
  ASSERT_TRUE(held.waitFor(tltest::kWaitLimit));
  sharing->api->stopWindowSharing();  // gives up on the held thread after its bound
  release.open();
  EXPECT_TRUE(threadEnds(Kind::Window));
  const std::string logs = sharingLogs().substr(before);
  EXPECT_NE(logs.find("  started sharing " + handleText()), std::string::npos);
  EXPECT_NE(logs.find("window sharing Thread died"), std::string::npos);
  EXPECT_EQ(logs.find("Thread interrupted"), std::string::npos);
}

// The system call that thread `tid` of this process waits in, by its number ("202" futex, "230"
// clock_nanosleep on x86-64), or "running".
std::string waitingIn(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string call;
  file >> call;
  return call;
}

// Fails if a sharing thread takes its first picture without waiting for its bar to show: after
// the settle time alone it captured a screen without the bar and its frame, whenever the bar thread
// was slower than that (a slow read of the window list or of its pictures), and the next update
// of changed rectangles carried the whole screen. The bar thread is held opening its first button
// picture (a pipe in place of the file) until the sharing thread has either taken its first
// picture or, past its settle time, waits; the screen must show the bar when the picture is taken.
TEST_F(SharingStops, TheFirstPictureWaitsForTheBar) {
  tltest::dataHome();
  const tltest::TempFolder folder("bar-pictures");
  const std::string pictures = folder.path() + "/res/dxq/";
  std::filesystem::create_directories(pictures);
  const std::string firstPicture = pictures + DXQ::SharingBarLayout::kImageFiles[0];
  ASSERT_EQ(::mkfifo(firstPicture.c_str(), 0600), 0);
  const std::unique_ptr<Element> sharing = makeElement(nullptr, folder.path() + "/npDXQplugin.so");
  ASSERT_TRUE(sharing->api);
  sharing->api->selectDesktop("DISPLAY1");
  std::atomic<pid_t> sharingThread{0};
  sharingseams::beforeNextMonitorLookUp([&] { sharingThread = static_cast<pid_t>(::gettid()); });
  std::atomic<bool> barShown{false};
  Latch pictured;
  sharingseams::beforeNextScreenGrab([&] {
    barShown = !mServer.findWindows("DXQSharingBar").empty();
    pictured.open();
  });
  sharing->api->startDesktopSharing();

  bool settling = false;
  EXPECT_TRUE(waitUntil([&] {
    if (pictured.isOpen()) return true;
    const std::string call = sharingThread != 0 ? waitingIn(sharingThread) : "";
    if (call == "230") settling = true;
    return settling && call == "202";
  }));
  // The bar thread goes on: its picture read ends empty, the file is gone for the load.
  const int writer = ::open(firstPicture.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(writer, 0);
  ::unlink(firstPicture.c_str());
  if (writer >= 0) ::close(writer);

  ASSERT_TRUE(pictured.waitFor(tltest::kWaitLimit));
  EXPECT_TRUE(barShown);
  sharing->api->stopSharing();
  EXPECT_TRUE(threadEnds(Kind::Desktop));
}

// A page's handler of one event: counts the calls it gets. Browser's main thread (the test's).
class CountingHandler : public FB::JSObject {
 public:
  int calls = 0;
  bool invokeDefault(const FB::VariantList&, FB::variant*) override {
    ++calls;
    return true;
  }
  bool invoke(const std::string&, const FB::VariantList&, FB::variant*) override { return false; }
  bool getProperty(const std::string&, FB::variant*) override { return false; }
  bool setProperty(const std::string&, const FB::variant&) override { return false; }
  const void* identity() const override { return this; }
};

// Fails if a run stopped while it captures still sends the update it makes after the stop, or
// starts the pacing timer with it: the page stopped sharing and hears "onupdate" after its stop
// returned, and the stop has already stopped the timer, so one would fire
// "onpartialUpdateTimeout" for ever with nothing shared. The capture is held until the stop has
// returned; the page's events wait in the browser's queue, and none is an update.
TEST_F(SharingStops, AStoppedRunSendsNothingAndStartsNoPacingTimer) {
  tltest::dataHome();
  Latch held;
  Latch release;
  auto host = std::make_shared<HandOverHost>();
  const std::unique_ptr<Element> sharing = makeElement(host);
  ASSERT_TRUE(sharing->api);
  const OpenAtEnd releaseAtEnd{release};
  const auto updates = std::make_shared<CountingHandler>();
  sharing->api->invoke("addEventListener", {FB::variant("update"), FB::variant(FB::JSObjectPtr(updates))});
  sharingseams::beforeNextScreenGrab([&] {
    held.open();
    release.wait();
  });
  sharing->api->selectDesktop("DISPLAY1");
  sharing->api->startDesktopSharing();
  ASSERT_TRUE(held.waitFor(tltest::kWaitLimit));
  sharing->api->stopDesktopSharing();  // gives up on the held thread after its bound
  host->runCalls();
  ASSERT_EQ(updates->calls, 0);  // the held capture was the run's first
  release.open();
  EXPECT_TRUE(threadEnds(Kind::Desktop));
  host->runCalls();
  EXPECT_EQ(updates->calls, 0);
  EXPECT_FALSE(DXQ::SharingThreads::instance().isRecorded(Kind::Timer));
  DXQ::SharingThreads::instance().stop(Kind::Timer);
}

// Fails if an error that ends a sharing thread is written onto its "Thread interrupted" line,
// which then is no longer the line that a reader of the log looks for; the error's text comes on
// a line of its own after it. The error here: the plug-in object is gone as the thread starts.
TEST_F(SharingStops, AnErrorThatEndsARunComesOnALineOfItsOwn) {
  tltest::dataHome();
  const size_t before = sharingLogs().size();
  std::unique_ptr<Element> gone = makeElement();
  ASSERT_TRUE(gone->api);
  const std::shared_ptr<DXQpluginAPI> api = gone->api;
  gone.reset();
  const std::unique_ptr<Element> logging = makeElement();  // the end of the other closed the log
  api->selectDesktop("DISPLAY1");
  api->startDesktopSharing();
  EXPECT_TRUE(waitForLog("desktop sharing  Thread died", before));
  api->stopDesktopSharing();
  const std::string logs = sharingLogs().substr(before);
  const std::string interrupted = "desktop sharing  Thread interrupted\n";
  const size_t at = logs.find(interrupted);
  ASSERT_NE(at, std::string::npos) << logs;
  const size_t next = at + interrupted.size();
  const std::string line = logs.substr(next, logs.find('\n', next) - next);
  const std::string cause = "The plugin is invalid";
  EXPECT_EQ(line.substr(line.size() - std::min(line.size(), cause.size())), cause) << logs;
  api->stopSharing();
}

}  // namespace
