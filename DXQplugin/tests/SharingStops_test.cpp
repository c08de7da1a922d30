// The scripting object's sharing threads in-process, on a private Xvfb: what a stop ends stays
// ended, however late the threads it stopped reach their next step.
#include "DXQplugin.h"
#include "DXQpluginAPI.h"
#include "Latch.h"
#include "OpenboxSession.h"
#include "QueueingHost.h"
#include "SharingThreads.h"
#include "TestEnvironment.h"
#include "TestWindowProcess.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// When the X server goes away inside XPending, Xlib's recovery path releases the display lock
// twice (libX11 1.8); that is Xlib's own doing, on a connection that is dead from then on.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so\n"; }

namespace {

using namespace std::chrono_literals;
using tltest::Latch;
using tltest::waitUntil;

// A private display with a window manager and a window to share.
class SharingStops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.running());
    ASSERT_TRUE(mOpenbox.running());
    mWindowId = mWindows.show("main", "x=200 y=150 w=600 h=400 colour=3060A0 title=Shared Window");
    ASSERT_NE(mWindowId, 0u);
  }
  void TearDown() override { DXQpluginAPI::setBarStartGate({}); }

  XvfbServer mServer{1920, 1080, {{"ONLY-1", DSRect{0, 0, 1920, 1080}, true}}};
  OpenboxSession mOpenbox;
  TestWindowProcess mWindows;
  uint64_t mWindowId = 0;
};

// Fails if a sharing thread that its stop gave up waiting for (held before its bar start past
// the stop's bound, as a slow monitor look-up holds it) still starts the bar once it goes on: the
// stop found no bar to stop, so a bar would stay on screen, the desktop settings switched off,
// with nothing shared.
TEST_F(SharingStops, AThreadHeldBeforeItsBarStartsNoneAfterTheStop) {
  using Kind = DXQ::SharingThreads::Kind;
  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case& c : {Case{"desktop", Kind::Desktop}, Case{"window", Kind::Window}}) {
    SCOPED_TRACE(c.name);
    tltest::dataHome();
    auto host = std::make_shared<QueueingHost>();
    host->acceptCalls = false;  // nothing reaches a page; the sharing threads' events are dropped
    auto plugin = std::make_shared<DXQplugin>();
    plugin->setHost(host);
    plugin->setFSPath(std::string(TL_BIN_DIR) + "/npDXQplugin.so");
    plugin->setWeakSelf(plugin);
    const auto api = std::static_pointer_cast<DXQpluginAPI>(plugin->getRootJSAPI());
    ASSERT_TRUE(api);

    Latch held;
    Latch release;
    DXQpluginAPI::setBarStartGate([&] {
      held.open();
      release.wait();
    });
    if (c.kind == Kind::Desktop) {
      api->selectDesktop("DISPLAY1");
      api->startDesktopSharing();
    } else {
      ASSERT_TRUE(api->selectWindow(std::to_string(static_cast<int32_t>(mWindowId))));
      api->startWindowSharing();
    }
    ASSERT_TRUE(held.waitFor(tltest::kWaitLimit));
    api->stopSharing();  // gives up on the held thread after its bound
    release.open();
    // The thread has ended once its kind can start again (a start collects the ones finishing).
    EXPECT_TRUE(waitUntil([&] { return DXQ::SharingThreads::instance().start(c.kind, [] {}); }));
    DXQ::SharingThreads::instance().stop(c.kind);
    DXQpluginAPI::setBarStartGate({});
    // A bar started at the thread's end would show within this (its window is its first step).
    EXPECT_FALSE(waitUntil([&] { return !mServer.findWindows("DXQSharingBar").empty(); }, 2s));
    plugin->shutdown();
    plugin->releaseRootJSAPI();
  }
}

}  // namespace
