// The scripting object's sharing threads in-process, on a private Xvfb: what a stop ends stays
// ended, however late the threads it stopped reach their next step.
#include "DXQplugin.h"
#include "DXQpluginAPI.h"
#include "Latch.h"
#include "OpenboxSession.h"
#include "QueueingHost.h"
#include "SharingSeams.h"
#include "SharingThreads.h"
#include "TestEnvironment.h"
#include "TestWindowProcess.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// When the X server goes away inside XPending, Xlib's recovery path releases the display lock
// twice (libX11 1.8); that is Xlib's own doing, on a connection that is dead from then on.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so\n"; }

namespace {

using namespace std::chrono_literals;
using Kind = DXQ::SharingThreads::Kind;
using tltest::Latch;
using tltest::waitUntil;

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

// A private display with a window manager and a window to share.
class SharingStops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.running());
    ASSERT_TRUE(mOpenbox.running());
    mWindowId = mWindows.show("main", "x=200 y=150 w=600 h=400 colour=3060A0 title=Shared Window");
    ASSERT_NE(mWindowId, 0u);
  }
  void TearDown() override { sharingseams::beforeNextMonitorLookUp({}); }

  // A content-sharing element: the plug-in object and its scripting object.
  struct Element {
    std::shared_ptr<DXQplugin> plugin;
    std::shared_ptr<DXQpluginAPI> api;
    ~Element() {
      plugin->shutdown();
      plugin->releaseRootJSAPI();
    }
  };
  static std::unique_ptr<Element> makeElement() {
    auto host = std::make_shared<QueueingHost>();
    host->acceptCalls = false;  // nothing reaches a page; the sharing threads' events are dropped
    auto element = std::make_unique<Element>();
    element->plugin = std::make_shared<DXQplugin>();
    element->plugin->setHost(host);
    element->plugin->setFSPath(std::string(TL_BIN_DIR) + "/npDXQplugin.so");
    element->plugin->setWeakSelf(element->plugin);
    element->api = std::static_pointer_cast<DXQpluginAPI>(element->plugin->getRootJSAPI());
    return element;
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
// process (the threads are the process's): it ends that thread's run just the same.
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
    // The thread has ended once its kind can start again (a start collects the ones finishing).
    EXPECT_TRUE(waitUntil([&] { return DXQ::SharingThreads::instance().start(c.kind, [](uint64_t) {}); }));
    DXQ::SharingThreads::instance().stop(c.kind);
    // A bar started at the thread's end would show within this (its window is its first step).
    EXPECT_FALSE(waitUntil([&] { return !mServer.findWindows("DXQSharingBar").empty(); }, 2s));
  }
}

}  // namespace
