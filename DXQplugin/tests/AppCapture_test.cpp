#include "CaptureWindowsManager.h"
#include "OpenboxSession.h"
#include "TestWindowProcess.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in other headers.
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

}  // namespace
}  // namespace DXQ
