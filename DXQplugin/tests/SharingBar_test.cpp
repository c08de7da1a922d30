// The sharing bar and the monitor frame on a real X server: the layout, the pictures, the
// clicks, the list, the frame and the desktop settings a bar switches.
#include "SharingBarFixture.h"

#include "FakeScreenSource.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace DXQ {
namespace {
using namespace std::chrono_literals;
namespace L = SharingBarLayout;
using bartest::kFrameColour;
using bartest::kRes;
using bartest::RecordingSettings;
using bartest::SharingBarTest;
using tltest::waitUntil;

// The server-side pixmaps and graphics contexts of the client that made `window`.
std::pair<int, int> pixmapsAndContexts(Display* display, ::Window window) {
  int clients = 0;
  XResClient* list = nullptr;
  std::pair<int, int> counts{-1, -1};
  if (!XResQueryClients(display, &clients, &list)) return counts;
  for (int i = 0; i < clients; ++i) {
    if ((window & ~list[i].resource_mask) != list[i].resource_base) continue;
    int types = 0;
    XResType* found = nullptr;
    if (!XResQueryClientResources(display, list[i].resource_base, &types, &found)) break;
    counts = {0, 0};
    for (int t = 0; t < types; ++t) {
      char* name = XGetAtomName(display, found[t].resource_type);
      if (std::string(name) == "PIXMAP") counts.first = static_cast<int>(found[t].count);
      if (std::string(name) == "GC") counts.second = static_cast<int>(found[t].count);
      XFree(name);
    }
    XFree(found);
  }
  XFree(list);
  return counts;
}

// Fails if a button is drawn with another state's picture: disabled video wins over on/off,
// outside an audio-video call the microphone is disabled, and stop shows its pressed picture
// only while held.
TEST(SharingBarLayout, ButtonPictureTable) {
  using I = L::Image;
  struct Case {
    const char* name;
    int id;
    L::State state;  // videoOn, audioOn, avCall, videoDisabled
    bool pressed;
    I image;
  };
  const Case cases[] = {
      {"video on", L::kVideoButton, {true, false, true, false}, false, I::VideoNormal},
      {"video off", L::kVideoButton, {false, true, true, false}, false, I::VideoClick},
      {"video disabled though on", L::kVideoButton, {true, true, true, true}, false, I::VideoDisabled},
      {"video outside a call", L::kVideoButton, {true, true, false, false}, false, I::VideoDisabled},
      {"microphone on", L::kMicrophoneButton, {false, true, true, true}, false, I::MicrophoneNormal},
      {"microphone off", L::kMicrophoneButton, {true, false, true, false}, false, I::MicrophoneClick},
      {"microphone outside a call", L::kMicrophoneButton, {true, true, false, false}, false, I::MicrophoneDisabled},
      {"stop", L::kStopButton, {}, false, I::StopNormal},
      {"stop held", L::kStopButton, {}, true, I::StopClick},
      {"no button", 103, {true, true, true, false}, false, I::NoPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(L::buttonImage(c.id, c.state, c.pressed), c.image);
  }
  EXPECT_STREQ(L::kImageFiles[static_cast<size_t>(I::VideoDisabled)], "Video_Click_disabled.bmp");
  EXPECT_STREQ(L::kImageFiles[static_cast<size_t>(I::StopClick)], "Stop_Click.bmp");
}

// Fails if a bar is not 400 by 65 at the top centre of its monitor as the position is computed
// (truncating toward zero), e.g. when a narrow or negative monitor is clamped or floored.
TEST_F(SharingBarTest, GeometryFollowsTheMonitorTable) {
  struct Case {
    const char* name;
    RECT monitor;
    int x;
  };
  const Case cases[] = {
      {"full HD", RECT{.left = 0, .top = 0, .right = 1920, .bottom = 1080}, 760},
      {"right of another", RECT{.left = 1280, .top = 0, .right = 1920, .bottom = 1080}, 1400},
      // (301 - 400) / 2 = -49, not -50
      {"narrower than the bar", RECT{.left = 100, .top = 0, .right = 401, .bottom = 600}, 51},
      {"negative left", RECT{.left = -1280, .top = 100, .right = 0, .bottom = 1124}, -840},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(L::barPosition(c.monitor), (L::Point{c.x, c.monitor.top}));
    auto state = std::make_shared<FakeScreenState>();
    state->monitors = {{"FAKE-1", c.monitor}};
    WinDesktopCapturer capturer([state] { return std::make_unique<FakeScreenSource>(state); });
    capturer.setPluginPath(kRes);
    capturer.listMonitors();
    ASSERT_TRUE(capturer.selectMonitor("DISPLAY1"));
    ASSERT_TRUE(capturer.startSharingWindow(false, "DISPLAY1"));
    std::vector<::Window> bars;
    ASSERT_TRUE(waitUntil([&] {
      bars = windowsNamed("DXQSharingBar");
      return bars.size() == 1;
    }));
    capturer.comboKeys();
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(mDisplay.get(), bars[0], &attributes));
    EXPECT_EQ(attributes.x, c.x);
    EXPECT_EQ(attributes.y, c.monitor.top);
    EXPECT_EQ(attributes.width, L::kWidth);
    EXPECT_EQ(attributes.height, L::kHeight);
    capturer.stopSharingWindow();
  }
}

// Fails if the bar does not show its 4-pixel border and the picture of each button state, or if
// moving to another monitor leaves it where it was.
TEST_F(SharingBarTest, DrawsBorderAndButtonsAndMoves) {
  auto capturer = makeCapturer();
  const DSRect bar = startBar(*capturer, "DISPLAY1");
  EXPECT_EQ(bar, (DSRect{440, 0, 840, 65}));
  for (auto [x, y] : {std::pair{1, 30}, std::pair{398, 30}, std::pair{200, 1}, std::pair{200, 63}}) {
    EXPECT_EQ(mServer.screenshot(DSRect{bar.left + x, bar.top + y, bar.left + x + 1, bar.top + y + 1})[0],
              kFrameColour)
        << x << "," << y;
  }
  EXPECT_EQ(controlPixels(bar, L::kVideoRect), picture("Video_Normal.bmp"));
  EXPECT_EQ(controlPixels(bar, L::kMicrophoneRect), picture("Microphone_Normal.bmp"));
  EXPECT_EQ(controlPixels(bar, L::kStopRect), picture("Stop_Normal.bmp"));

  capturer->setAudioOff();
  capturer->comboKeys();
  EXPECT_TRUE(waitUntil([&] { return controlPixels(bar, L::kMicrophoneRect) == picture("Microphone_Click.bmp"); }));

  ASSERT_TRUE(capturer->selectMonitor("DISPLAY2"));
  EXPECT_TRUE(waitUntil([&] {
    const auto found = mServer.findWindows("DXQSharingBar");
    return found.size() == 1 && found[0] == DSRect{1400, 0, 1800, 65};
  }));
  capturer->stopSharingWindow();
  EXPECT_TRUE(mServer.findWindows("DXQSharingBar").empty());
  EXPECT_TRUE(windowsNamed("DXQSharingBar").empty());
}

// Fails if painting makes pictures or graphics contexts that it does not free: the bar makes them
// once, so state changes, list pop-ups and moves leave the server's count of them unchanged.
TEST_F(SharingBarTest, RepaintsMakeNoServerResources) {
  auto capturer = makeCapturer();
  const DSRect bar = startBar(*capturer, "DISPLAY1");
  const std::vector<::Window> bars = windowsNamed("DXQSharingBar");
  ASSERT_EQ(bars.size(), 1u);
  const ::Window window = bars[0];
  const std::pair<int, int> before = pixmapsAndContexts(mDisplay.get(), window);
  ASSERT_GE(before.first, 8);  // the eight button pictures
  ASSERT_GE(before.second, 1);
  for (int i = 0; i < 10; ++i) {
    (i % 2 ? capturer->setVideoOn() : capturer->setVideoOff());
    capturer->moveSharingWindow(RECT{.left = i % 2 ? 1280 : 0, .top = 0, .right = i % 2 ? 1920 : 1280, .bottom = 1080});
    click(bar, L::kComboRect);
    capturer->refreshAppSelectionCombo();
  }
  capturer->comboKeys();
  XSync(mDisplay.get(), False);
  EXPECT_EQ(pixmapsAndContexts(mDisplay.get(), window), before);
  capturer->stopSharingWindow();
}

// Fails if a click on the video or microphone button does not flip its picture and alternate its
// mute and unmute callbacks on the bar's own thread, or if stop reports anything but stop.
TEST_F(SharingBarTest, ButtonClicksReportOnTheBarThread) {
  auto capturer = makeCapturer();
  const DSRect bar = startBar(*capturer, "DISPLAY1");
  struct Step {
    RECT control;
    const char* call;
    const char* picture;  // the control's picture after the click
  };
  const Step steps[] = {
      {L::kVideoRect, "video mute", "Video_Click.bmp"},
      {L::kVideoRect, "video unmute", "Video_Normal.bmp"},
      {L::kMicrophoneRect, "audio mute", "Microphone_Click.bmp"},
      {L::kMicrophoneRect, "audio unmute", "Microphone_Normal.bmp"},
      {L::kStopRect, "stop", "Stop_Normal.bmp"},
  };
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    click(bar, step.control);
    expected.push_back(step.call);
    ASSERT_TRUE(waitUntil([&] { return mCallback->calls().size() == expected.size(); }));
    EXPECT_EQ(mCallback->calls(), expected);
    EXPECT_TRUE(waitUntil([&] { return controlPixels(bar, step.control) == picture(step.picture); }));
  }
  // Stop only reports: the bar stays until the sharing side stops it.
  EXPECT_EQ(mServer.findWindows("DXQSharingBar").size(), 1u);
  const std::set<std::thread::id> threads = mCallback->threads();
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Fails if a disabled video button takes clicks, or if without an audio-video call the buttons
// are drawn instead of the "SHARING" label.
TEST_F(SharingBarTest, DisabledVideoAndContentOnly) {
  WinDesktopCapturer::setSharingBarState(true, true, true, true);
  auto capturer = makeCapturer();
  DSRect bar = startBar(*capturer, "DISPLAY1");
  EXPECT_EQ(controlPixels(bar, L::kVideoRect), picture("Video_Click_disabled.bmp"));
  click(bar, L::kVideoRect);
  click(bar, L::kStopRect);
  ASSERT_TRUE(waitUntil([&] { return !mCallback->calls().empty(); }));
  EXPECT_EQ(mCallback->calls(), std::vector<std::string>{"stop"});
  capturer->stopSharingWindow();

  WinDesktopCapturer::setSharingBarState(false, false, false, false);
  bar = startBar(*capturer, "DISPLAY1");
  const std::vector<uint32_t> label = controlPixels(bar, L::kLabelRect);
  EXPECT_NE(std::count(label.begin(), label.end(), uint32_t{0xE6E6E6}), 0);
  EXPECT_NE(controlPixels(bar, L::kVideoRect), picture("Video_Click_disabled.bmp"));
}

// Fails if the list does not hold the monitors first and then the windows by key, if choosing an
// entry in the pop-up does not report its key, if an unknown key keeps the old selection, or if
// a refill loses the selection.
TEST_F(SharingBarTest, ListEntriesSelectionAndChoice) {
  auto capturer = makeCapturer();
  auto windows = std::make_shared<std::vector<WinDesktopCapturer::WindowEntry>>(
      std::vector<WinDesktopCapturer::WindowEntry>{{"Editor", "4242"}, {"Terminal", "77"}});
  auto windowsMutex = std::make_shared<std::mutex>();
  capturer->setWindowListSource([windows, windowsMutex] {
    std::lock_guard<std::mutex> lock(*windowsMutex);
    return *windows;
  });
  const DSRect bar = startBar(*capturer, "DISPLAY2");
  EXPECT_EQ(capturer->comboKeys(), (std::vector<std::string>{"DISPLAY1", "DISPLAY2", "4242", "77"}));
  EXPECT_EQ(capturer->comboSelection(), std::optional<std::string>("DISPLAY2"));

  struct Case {
    const char* key;
    std::optional<std::string> selected;
  };
  for (const Case& c : {Case{"77", "77"}, Case{"DISPLAY9", std::nullopt}, Case{"4242", "4242"}}) {
    SCOPED_TRACE(c.key);
    capturer->selectItemOnCombo(c.key);
    EXPECT_EQ(capturer->comboSelection(), c.selected);
  }

  {
    std::lock_guard<std::mutex> lock(*windowsMutex);
    windows->insert(windows->begin(), WinDesktopCapturer::WindowEntry{"Browser", "9"});
  }
  capturer->refreshAppSelectionCombo();
  EXPECT_EQ(capturer->comboKeys(), (std::vector<std::string>{"DISPLAY1", "DISPLAY2", "9", "4242", "77"}));
  EXPECT_EQ(capturer->comboSelection(), std::optional<std::string>("4242"));

  click(bar, L::kComboRect);
  std::vector<DSRect> list;
  ASSERT_TRUE(waitUntil([&] {
    list = mServer.findWindows("DXQSharingBarList");
    return list.size() == 1;
  }));
  EXPECT_EQ(list[0].left, bar.left + L::kComboRect.left);
  EXPECT_EQ(list[0].top, bar.top + L::kComboRect.bottom);
  // The second row: DISPLAY2.
  mServer.click(list[0].left + 20, list[0].top + L::kComboItemHeight + L::kComboItemHeight / 2);
  ASSERT_TRUE(waitUntil([&] { return !mCallback->calls().empty(); }));
  EXPECT_EQ(mCallback->calls(), std::vector<std::string>{"select DISPLAY2"});
  EXPECT_EQ(capturer->comboSelection(), std::optional<std::string>("DISPLAY2"));
  // The bar's own connection closes the pop-up; the server may serve ours first.
  EXPECT_TRUE(waitUntil([&] { return mServer.findWindows("DXQSharingBarList").empty(); }));
}

// Fails if the frame is not four 4-pixel bands (for drawing and for clicks) in the frame colour
// around the chosen monitor with the window below showing inside, if a second show makes a
// second frame, or if numbers out of range are not clamped to the first and last monitor.
TEST_F(SharingBarTest, MonitorFrameBandsAndClamping) {
  auto capturer = makeCapturer();
  startBar(*capturer, "DISPLAY2", true);
  Display* display = mDisplay.get();
  std::vector<DSRect> frames;
  auto frameAt = [&](const DSRect& where) {
    return waitUntil([&] {
      frames = mServer.findWindows("MonitorFrame");
      return frames.size() == 1 && frames[0] == where;
    });
  };
  ASSERT_TRUE(frameAt(DSRect{1280, 0, 1920, 1080}));

  const std::vector<::Window> found = windowsNamed("MonitorFrame");
  ASSERT_EQ(found.size(), 1u);
  const ::Window frame = found[0];
  for (int kind : {ShapeBounding, ShapeInput}) {
    SCOPED_TRACE(kind);
    int rectangles = 0, ordering = 0;
    XRectangle* bands = XShapeGetRectangles(display, frame, kind, &rectangles, &ordering);
    std::set<std::vector<int>> got;
    for (int i = 0; i < rectangles; ++i) got.insert({bands[i].x, bands[i].y, bands[i].width, bands[i].height});
    if (bands) XFree(bands);
    EXPECT_EQ(got, (std::set<std::vector<int>>{{0, 0, 640, 4}, {0, 4, 4, 1072}, {636, 4, 4, 1072}, {0, 1076, 640, 4}}));
  }
  // Left band, right band, bottom band; and inside, the window below.
  for (auto [x, y] : {std::pair{1281, 500}, std::pair{1918, 500}, std::pair{1500, 1078}}) {
    EXPECT_EQ(mServer.screenshot(DSRect{x, y, x + 1, y + 1})[0], kFrameColour) << x << "," << y;
  }
  EXPECT_EQ(mServer.screenshot(DSRect{1290, 500, 1291, 501})[0], kBelow);

  struct Case {
    int number;
    DSRect monitor;
  };
  for (const Case& c : {Case{1, {0, 0, 1280, 1080}}, Case{9, {1280, 0, 1920, 1080}}, Case{0, {0, 0, 1280, 1080}},
                        Case{-3, {0, 0, 1280, 1080}}}) {
    SCOPED_TRACE(c.number);
    capturer->indicator().postShow(c.number);
    EXPECT_TRUE(frameAt(c.monitor));
  }
  // Re-targeting without the frame hides it.
  capturer->startSharingWindow(false, "DISPLAY2");
  EXPECT_TRUE(waitUntil([&] { return mServer.findWindows("MonitorFrame").empty(); }));
  capturer->stopSharingWindow();
  EXPECT_FALSE(capturer->indicator().isCreated());
}

// Fails if composition and the taskbar are not saved once per bar and restored exactly as found:
// a re-targeted bar must not save again (it would save the bar's own settings), a stop without a
// bar must restore nothing, and a saved taskbar state must come back as it was (not as 3).
TEST_F(SharingBarTest, DesktopSettingsSavedOnceAndRestoredAsFound) {
  struct Case {
    const char* name;
    bool composition;
    uint32_t taskbar;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing to switch", false, 0, {}},
      {"composition on", true, 0, {"composition off", "composition on"}},
      {"auto-hide", false, 1, {"taskbar 0", "taskbar 1"}},
      {"always on top", false, 2, {"taskbar 0", "taskbar 2"}},
      {"both", true, 3, {"composition off", "taskbar 0", "composition on", "taskbar 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<std::vector<std::string>>();
    auto capturer = makeCapturer(std::make_unique<RecordingSettings>(c.composition, c.taskbar, log));
    capturer->stopSharingWindow();
    EXPECT_TRUE(log->empty());
    startBar(*capturer, "DISPLAY1");
    // Re-targeting: no second bar, no second save.
    ASSERT_TRUE(capturer->startSharingWindow(true, "DISPLAY1"));
    capturer->comboKeys();
    EXPECT_EQ(mServer.findWindows("DXQSharingBar").size(), 1u);
    capturer->stopSharingWindow();
    capturer->stopSharingWindow();
    EXPECT_EQ(*log, c.expected);
  }
}

// Fails if a start on a screen the tables do not know starts a bar or switches settings.
TEST_F(SharingBarTest, UnknownScreenStartsNothing) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto capturer = makeCapturer(std::make_unique<RecordingSettings>(true, 1, log));
  EXPECT_FALSE(capturer->selectMonitor("DISPLAY7"));
  EXPECT_FALSE(capturer->startSharingWindow(true, "DISPLAY7"));
  // No bar to ask, and none made.
  EXPECT_TRUE(capturer->comboKeys().empty());
  EXPECT_TRUE(windowsNamed("DXQSharingBar").empty());
  EXPECT_TRUE(log->empty());
}

}  // namespace
}  // namespace DXQ
