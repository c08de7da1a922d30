#include "CaptureWindowsManager.h"
#include "OpenboxSession.h"
#include "TestWindowProcess.h"
#include "WaitUntil.h"
#include "WinDesktopCapturer.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace DXQ {
namespace {

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// What the engine told, in order, from whichever thread it told it.
class RecordingListener : public IListener {
 public:
  void AppShareAllWindowClosed() override { add("closed"); }
  void AppShareWindowOverlaidStatusChanged(bool hidden) override { add(hidden ? "overlaid" : "visible"); }
  void AppShareWindowDesktopSharingBarMoved(const std::string& name) override { add("monitor " + name); }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  // The events other than monitor reports.
  std::vector<std::string> states() const {
    std::vector<std::string> result;
    for (const std::string& e : events())
      if (e.compare(0, 8, "monitor ") != 0) result.push_back(e);
    return result;
  }

 private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(event);
  }
  mutable std::mutex mMutex;
  std::vector<std::string> mEvents;
};

uint32_t colourAt(const CaptureFrame& frame, int x, int y) {
  const uint8_t* p = frame.row(y) + x * 4;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

void movePointer(int x, int y) {
  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  XWarpPointer(display.get(), None, DefaultRootWindow(display.get()), 0, 0, 0, 0, x, y);
  XSync(display.get(), False);
}

// One border window on the screen: where it is, and where it lies in the root's stacking order
// (bottom first) beside the root's child that holds the shared window.
struct BorderSeen {
  RECT rect;
  int stackIndex = -1;
  int windowIndex = -1;
};

// The shown border windows, bottom first.
std::vector<BorderSeen> bordersOnScreen(uint64_t sharedWindow) {
  std::vector<BorderSeen> found;
  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return found;
  Display* d = display.get();
  const Window root = DefaultRootWindow(d);
  // The shared window's top-level ancestor (openbox's frame).
  Window top = static_cast<Window>(sharedWindow);
  for (;;) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, top, &r, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  Window r = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &r, &parent, &children, &count)) return found;
  int windowIndex = -1;
  for (unsigned i = 0; i < count; ++i)
    if (children[i] == top) windowIndex = static_cast<int>(i);
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(d, children[i], &hint)) continue;
    const bool border = hint.res_class && std::string(hint.res_class) == "SHARING INDICATOR";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes a{};
    if (!border || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    found.push_back({RECT{.left = a.x, .top = a.y, .right = a.x + a.width, .bottom = a.y + a.height},
                     static_cast<int>(i), windowIndex});
  }
  XFree(children);
  return found;
}

bool borderAt(uint64_t sharedWindow, const RECT& rect) {
  const std::vector<BorderSeen> borders = bordersOnScreen(sharedWindow);
  return borders.size() == 1 && borders[0].rect == rect;
}

class AppCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.running());
    ASSERT_TRUE(mWindowManager.running());
    movePointer(1900, 1060);  // away from every window unless a test moves it
  }
  XvfbServer mServer{1920, 1080, {}};
  OpenboxSession mWindowManager;
};

// Fails if the frame is not the union of the shared application's windows, shows another
// program's window that lies inside the union but outside them instead of black, leaves out
// the application's second window, or leaves out the cursor over a shared window.
TEST_F(AppCapture, SharedWindowsComposedOnBlack) {
  TestWindowProcess app;
  TestWindowProcess other;
  const uint64_t shared = app.show("a", "x=100 y=100 w=300 h=200 colour=CC2222 title=Shared");
  ASSERT_NE(shared, 0u);
  ASSERT_NE(app.show("b", "x=600 y=400 w=200 h=150 colour=22CC22 title=Second"), 0u);
  ASSERT_NE(other.show("c", "x=500 y=150 w=80 h=80 colour=2222CC title=Between"), 0u);

  CaptureWindowsManager engine({shared});
  std::unique_ptr<CaptureFrame> frame;
  ASSERT_EQ(engine.Capture(frame), 0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 700);
  EXPECT_EQ(frame->height, 450);
  struct Probe {
    const char* name;
    int x, y;
    uint32_t colour;
  };
  const Probe probes[] = {{"shared window", 150, 100, 0xCC2222}, {"its corner", 0, 0, 0xCC2222},
                          {"second window", 600, 375, 0x22CC22}, {"its far corner", 699, 449, 0x22CC22},
                          {"other program", 440, 90, 0x000000},  {"empty corner", 699, 0, 0x000000},
                          {"below the first", 100, 300, 0x000000}};
  for (const Probe& p : probes) EXPECT_EQ(colourAt(*frame, p.x, p.y), p.colour) << p.name;
  engine.storeFrame(std::move(frame));

  movePointer(250, 200);
  ASSERT_EQ(engine.Capture(frame), 0);
  int cursorPixels = 0;
  for (int y = 90; y < 140; ++y)
    for (int x = 140; x < 190; ++x) cursorPixels += colourAt(*frame, x, y) != 0xCC2222u;
  EXPECT_GT(cursorPixels, 0);
}

// Fails if hiding the only shared window (minimised, or covered by another program) is not
// reported once as overlaid with every capture failing, or if showing it again is not reported
// once as visible with captures working again.
TEST_F(AppCapture, OverlaidReportedOnChangeOnly) {
  TestWindowProcess app;
  TestWindowProcess other;
  const uint64_t shared = app.show("a", "x=200 y=200 w=400 h=300 colour=CC2222 title=Shared");
  ASSERT_NE(shared, 0u);
  struct Case {
    const char* name;
    std::function<void()> hide;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"minimised", [&] { ASSERT_EQ(app.command("iconify a"), "ok"); },
       [&] { ASSERT_EQ(app.command("restore a"), "ok"); }},
      {"covered", [&] { ASSERT_NE(other.show("cover", "x=150 y=150 w=500 h=400 title=Cover"), 0u); },
       [&] { ASSERT_EQ(other.command("destroy cover"), "ok"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingListener listener;
    CaptureWindowsManager engine({shared});
    engine.AddListener(&listener);
    std::unique_ptr<CaptureFrame> frame;
    ASSERT_EQ(engine.Capture(frame), 0);
    frame.reset();
    c.hide();
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(engine.Capture(frame), kCaptureFailed);
    EXPECT_FALSE(frame);
    EXPECT_EQ(listener.states(), (std::vector<std::string>{"overlaid"}));
    c.show();
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(engine.Capture(frame), 0);
    EXPECT_EQ(listener.states(), (std::vector<std::string>{"overlaid", "visible"}));
    engine.Reset({});
    engine.RemoveListener(&listener);
  }
}

// Fails if a closed application is reported before its fourth empty pass, more than once, or
// not at all; or if a new engine inherits an earlier engine's count of empty passes and reports
// its own share closed after one empty pass.
TEST_F(AppCapture, AllClosedOnFourthEmptyPassOnce) {
  TestWindowProcess app;
  const uint64_t shared = app.show("a", "x=200 y=200 w=400 h=300 title=Shared");
  ASSERT_NE(shared, 0u);
  RecordingListener first;
  CaptureWindowsManager engine({shared});
  engine.AddListener(&first);
  std::unique_ptr<CaptureFrame> frame;
  ASSERT_EQ(engine.Capture(frame), 0);
  ASSERT_EQ(app.command("destroy a"), "ok");
  for (int pass = 1; pass <= 6; ++pass) {
    SCOPED_TRACE(pass);
    std::unique_ptr<CaptureFrame> none;
    EXPECT_EQ(engine.Capture(none), kCaptureFailed);
    EXPECT_EQ(first.states(), pass < 4 ? std::vector<std::string>{} : std::vector<std::string>{"closed"});
  }

  RecordingListener second;
  CaptureWindowsManager next({shared});
  next.AddListener(&second);
  for (int pass = 1; pass <= 4; ++pass) {
    SCOPED_TRACE(pass);
    std::unique_ptr<CaptureFrame> none;
    EXPECT_EQ(next.Capture(none), kCaptureFailed);
    EXPECT_EQ(second.states(), pass < 4 ? std::vector<std::string>{} : std::vector<std::string>{"closed"});
  }
}

// Fails if a shared window gets no border, a border not 5 pixels outside it directly below it
// in the stacking order, a maximised window's border not 5 pixels inside and above everything,
// a border that does not follow its window once it has stopped, or a border left on the screen
// after Reset({}).
TEST_F(AppCapture, BorderFollowsItsWindow) {
  struct Case {
    const char* name;
    std::string options;
    RECT border;
    bool onTop;
    int bandX, bandY;  // a pixel of the band, on the screen
  };
  const Case cases[] = {
      {"normal", "x=300 y=300 w=400 h=300", RECT{.left = 295, .top = 295, .right = 705, .bottom = 605}, false,
       297, 450},
      {"maximised", "maximized", RECT{.left = 5, .top = 5, .right = 1915, .bottom = 1075}, true, 7, 500},
  };
  // One program for every case: a program started after another has ended may get the same
  // window id from the server, which a window manager that is still letting go of the old
  // window takes for that window (keeping its place and dropping the new one's state).
  TestWindowProcess app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t shared = app.show(c.name, c.options + " colour=CC2222 title=Shared");
    ASSERT_NE(shared, 0u);
    CaptureWindowsManager engine({shared});
    std::unique_ptr<CaptureFrame> frame;
    ASSERT_EQ(engine.Capture(frame), 0);
    ASSERT_TRUE(tltest::waitUntil([&] { return borderAt(shared, c.border); }));
    const std::vector<BorderSeen> borders = bordersOnScreen(shared);
    ASSERT_EQ(borders.size(), 1u);
    if (c.onTop) {
      EXPECT_GT(borders[0].stackIndex, borders[0].windowIndex);
    } else {
      EXPECT_EQ(borders[0].stackIndex, borders[0].windowIndex - 1);
    }
    const std::vector<uint32_t> band = mServer.screenshot(DSRect{c.bandX, c.bandY, c.bandX + 1, c.bandY + 1});
    ASSERT_EQ(band.size(), 1u);
    EXPECT_EQ(band[0], 0x0075ABu);
    // Inside the band: the window's own pixels (the border's middle lets them through).
    const int innerX = c.onTop ? c.bandX + 10 : c.bandX + 5;
    EXPECT_EQ(mServer.screenshot(DSRect{innerX, c.bandY, innerX + 1, c.bandY + 1}).at(0), 0xCC2222u);

    if (!c.onTop) {
      ASSERT_EQ(app.command(std::string("move ") + c.name + " 800 500"), "ok");
      EXPECT_TRUE(tltest::waitUntil(
          [&] { return borderAt(shared, RECT{.left = 795, .top = 495, .right = 1205, .bottom = 805}); }));
    }
    engine.Reset({});
    EXPECT_TRUE(bordersOnScreen(shared).empty());
    ASSERT_EQ(app.command(std::string("destroy ") + c.name), "ok");
  }
}

// Fails if a shared window lying inside another shared window's rectangle shows a second
// border within the first, if a minimised shared window keeps its border, or if the border does
// not come back once the window is restored.
TEST_F(AppCapture, BorderHiddenWhileInsideAnotherOrMinimised) {
  TestWindowProcess app;
  const uint64_t outer = app.show("outer", "x=300 y=300 w=400 h=300 title=Outer");
  ASSERT_NE(outer, 0u);
  ASSERT_NE(app.show("inner", "x=400 y=350 w=100 h=100 title=Inner"), 0u);
  CaptureWindowsManager engine({outer});
  std::unique_ptr<CaptureFrame> frame;
  ASSERT_EQ(engine.Capture(frame), 0);
  const RECT border{.left = 295, .top = 295, .right = 705, .bottom = 605};
  // Exactly one border on the screen, the outer window's.
  EXPECT_TRUE(tltest::waitUntil([&] { return borderAt(outer, border); }));
  ASSERT_EQ(app.command("iconify outer"), "ok");
  EXPECT_TRUE(tltest::waitUntil([&] { return bordersOnScreen(outer).empty(); }));
  ASSERT_EQ(app.command("restore outer"), "ok");
  EXPECT_TRUE(tltest::waitUntil([&] { return borderAt(outer, border); }));
}

// Fails if the shared window's monitor is not reported soon after the start, if moving the
// window to the second monitor is not reported, or reported more than once, or if the name
// reported is not one the monitor tables know as DISPLAY2.
TEST(AppCaptureMonitors, MovedToSecondMonitorReportedOnce) {
  XvfbServer server(1920, 1080, {{"LEFT-1", DSRect{0, 0, 960, 1080}, true}, {"RIGHT-1", DSRect{960, 0, 1920, 1080}}});
  ASSERT_TRUE(server.running());
  OpenboxSession windowManager;
  ASSERT_TRUE(windowManager.running());
  TestWindowProcess app;
  const uint64_t shared = app.show("a", "x=100 y=100 w=400 h=300 title=Shared");
  ASSERT_NE(shared, 0u);
  RecordingListener listener;
  CaptureWindowsManager engine({shared});
  engine.AddListener(&listener);
  std::unique_ptr<CaptureFrame> frame;
  ASSERT_EQ(engine.Capture(frame), 0);
  ASSERT_TRUE(tltest::waitUntil([&] { return !listener.events().empty(); }));
  EXPECT_EQ(listener.events(), (std::vector<std::string>{"monitor LEFT-1"}));

  ASSERT_EQ(app.command("move a 1200 200"), "ok");
  ASSERT_TRUE(tltest::waitUntil(
      [&] { return borderAt(shared, RECT{.left = 1195, .top = 195, .right = 1605, .bottom = 505}); }));
  // Another move on the same monitor: the border gets there only after several more ticks.
  ASSERT_EQ(app.command("move a 1300 300"), "ok");
  ASSERT_TRUE(tltest::waitUntil(
      [&] { return borderAt(shared, RECT{.left = 1295, .top = 295, .right = 1705, .bottom = 605}); }));
  EXPECT_EQ(listener.events(), (std::vector<std::string>{"monitor LEFT-1", "monitor RIGHT-1"}));

  WinDesktopCapturer desktop;
  desktop.listMonitors();
  EXPECT_EQ(WinDesktopCapturer::getScreenOfDevice("RIGHT-1"), "DISPLAY2");
  engine.RemoveListener(&listener);
}

// Fails if a window named "Task Switcher" (managed or override-redirect) does not make every
// capture fail as overlaid while it is mapped, or if captures do not work again once it is
// unmapped; or if a window whose name only contains the text counts.
TEST_F(AppCapture, TaskSwitcherCoversEverythingUntilItUnmaps) {
  TestWindowProcess app;
  TestWindowProcess shell;
  const uint64_t shared = app.show("a", "x=200 y=200 w=400 h=300 title=Shared");
  ASSERT_NE(shared, 0u);
  for (const char* options : {"override", ""}) {
    SCOPED_TRACE(options);
    RecordingListener listener;
    CaptureWindowsManager engine({shared});
    engine.AddListener(&listener);
    std::unique_ptr<CaptureFrame> frame;
    ASSERT_EQ(engine.Capture(frame), 0);
    // Not a switcher; mapped first, so the watch has seen it before it sees the real one.
    ASSERT_NE(shell.show("near", std::string("x=1500 y=0 w=100 h=50 ") + options + " title=Task Switcher 2"), 0u);
    ASSERT_NE(shell.show("switcher", std::string("x=0 y=0 w=300 h=60 ") + options + " title=Task Switcher"), 0u);
    EXPECT_TRUE(tltest::waitUntil([&] {
      std::unique_ptr<CaptureFrame> none;
      return engine.Capture(none) == kCaptureFailed;
    }));
    EXPECT_EQ(listener.states(), (std::vector<std::string>{"overlaid"}));
    ASSERT_EQ(shell.command("destroy switcher"), "ok");
    EXPECT_TRUE(tltest::waitUntil([&] {
      std::unique_ptr<CaptureFrame> again;
      return engine.Capture(again) == 0;
    }));
    EXPECT_EQ(listener.states(), (std::vector<std::string>{"overlaid", "visible"}));
    ASSERT_EQ(shell.command("destroy near"), "ok");
    engine.RemoveListener(&listener);
  }
}

// Fails if a task switcher that shows already when the share starts goes unseen: the watch must
// look at the windows mapped before it listened, not only at those mapped later.
TEST_F(AppCapture, TaskSwitcherShownBeforeTheStartCovers) {
  TestWindowProcess app;
  TestWindowProcess shell;
  const uint64_t shared = app.show("a", "x=200 y=200 w=400 h=300 title=Shared");
  ASSERT_NE(shared, 0u);
  ASSERT_NE(shell.show("switcher", "x=0 y=0 w=300 h=60 title=Task Switcher"), 0u);
  RecordingListener listener;
  CaptureWindowsManager engine({shared});
  engine.AddListener(&listener);
  std::unique_ptr<CaptureFrame> frame;
  EXPECT_EQ(engine.Capture(frame), kCaptureFailed);
  EXPECT_EQ(listener.states(), (std::vector<std::string>{"overlaid"}));
  ASSERT_EQ(shell.command("destroy switcher"), "ok");
  EXPECT_TRUE(tltest::waitUntil([&] {
    std::unique_ptr<CaptureFrame> again;
    return engine.Capture(again) == 0;
  }));
  engine.RemoveListener(&listener);
}

// A listener that is slow to hear the monitor, so the engine's end often meets a timer pass in
// the middle of a call.
class SlowListener : public RecordingListener {
 public:
  void AppShareWindowDesktopSharingBarMoved(const std::string& name) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    RecordingListener::AppShareWindowDesktopSharingBarMoved(name);
  }
};

// Fails (under ThreadSanitizer or AddressSanitizer) if the engine's end races with its timer
// pass or its watch, if a thread reads the engine or a listener after the engine's end, or if a
// border stays on the screen after the engine is gone; also while another thread adds and
// removes listeners during the passes.
TEST_F(AppCapture, DestructionWhileThreadsRun) {
  TestWindowProcess app;
  const uint64_t shared = app.show("a", "x=200 y=200 w=400 h=300 title=Shared");
  ASSERT_NE(shared, 0u);
  ASSERT_NE(app.show("b", "x=700 y=200 w=300 h=300 title=Second"), 0u);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto listener = std::make_unique<SlowListener>();
    auto engine = std::make_unique<CaptureWindowsManager>(std::vector<WindowId>{shared});
    engine->AddListener(listener.get());
    std::atomic<bool> done{false};
    std::thread churn([&] {
      RecordingListener passer;
      while (!done.load()) {
        engine->AddListener(&passer);
        engine->RemoveListener(&passer);
      }
    });
    for (int pass = 0; pass < round % 4; ++pass) {
      std::unique_ptr<CaptureFrame> frame;
      EXPECT_EQ(engine->Capture(frame), 0);
      engine->storeFrame(std::move(frame));
    }
    // Let a tick or two start now and then.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 10));
    done = true;
    churn.join();
    engine.reset();
    listener.reset();
    EXPECT_TRUE(bordersOnScreen(shared).empty());
  }
}

}  // namespace
}  // namespace DXQ
