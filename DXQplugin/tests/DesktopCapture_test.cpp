#include "CaptureWindowsManager.h"
#include "FakeScreenSource.h"
#include "FrameTools.h"
#include "WinDesktopCapturer.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace DXQ {
namespace {

WinDesktopCapturer::SourceFactory factoryOf(const std::shared_ptr<FakeScreenState>& state) {
  return [state] { return std::make_unique<FakeScreenSource>(state); };
}

// Fails if names follow the device names instead of the listing order, if a negative origin is
// changed, or if a second listing keeps stale rows (a removed monitor, an old device entry).
TEST(DesktopCapture, MonitorTablesFollowEachListing) {
  auto state = std::make_shared<FakeScreenState>();
  state->monitors = {{"DP-2", RECT{.left = 0, .top = 0, .right = 1920, .bottom = 1080}},
                     {"DP-1", RECT{.left = -1280, .top = -200, .right = 0, .bottom = 824}},
                     {"HDMI-1", RECT{.left = 1920, .top = 0, .right = 3200, .bottom = 1024}}};
  WinDesktopCapturer capturer(factoryOf(state));
  EXPECT_EQ(capturer.listMonitors(), (std::vector<std::string>{"DISPLAY1", "DISPLAY2", "DISPLAY3"}));
  EXPECT_EQ(WinDesktopCapturer::getScreenOfDevice("DP-2"), "DISPLAY1");
  EXPECT_EQ(WinDesktopCapturer::getScreenOfDevice("DP-1"), "DISPLAY2");
  EXPECT_EQ(WinDesktopCapturer::getMonitorRect("DISPLAY2"),
            (RECT{.left = -1280, .top = -200, .right = 0, .bottom = 824}));

  state->monitors = {{"DP-1", RECT{.left = 0, .top = 0, .right = 1280, .bottom = 1024}},
                     {"HDMI-1", RECT{.left = 1280, .top = 0, .right = 2560, .bottom = 1024}}};
  EXPECT_EQ(capturer.listMonitors(), (std::vector<std::string>{"DISPLAY1", "DISPLAY2"}));
  EXPECT_EQ(WinDesktopCapturer::getScreenOfDevice("DP-1"), "DISPLAY1");
  EXPECT_EQ(WinDesktopCapturer::getScreenOfDevice("HDMI-1"), "DISPLAY2");
  EXPECT_EQ(WinDesktopCapturer::getScreenOfDevice("DP-2"), "");
  EXPECT_EQ(WinDesktopCapturer::getMonitorRect("DISPLAY3"), std::nullopt);
}

// Fails if an unknown monitor name throws (it would end a sharing thread uncleanly) or leaves an
// old engine capturing the previous monitor.
TEST(DesktopCapture, UnknownMonitorFailsWithoutThrowing) {
  auto state = std::make_shared<FakeScreenState>();
  state->monitors = {{"M", RECT{.left = 0, .top = 0, .right = 800, .bottom = 600}}};
  WinDesktopCapturer capturer(factoryOf(state));
  capturer.listMonitors();
  ASSERT_TRUE(capturer.selectMonitor("DISPLAY1"));
  EXPECT_TRUE(capturer.captureMonitor());
  bool selected = true;
  EXPECT_NO_THROW(selected = capturer.selectMonitor("DISPLAY7"));
  EXPECT_FALSE(selected);
  EXPECT_FALSE(capturer.captureMonitor());
  EXPECT_EQ(WinDesktopCapturer::getMonitorRect("DISPLAY7"), std::nullopt);
}

// Fails if a picture is not exactly the capture size whatever the monitor's size and aspect.
TEST(DesktopCapture, PicturesHaveTheCaptureSize) {
  auto state = std::make_shared<FakeScreenState>();
  state->monitors = {{"wide", RECT{.left = 0, .top = 0, .right = 1920, .bottom = 1080}},
                     {"tall", RECT{.left = 1920, .top = 0, .right = 2688, .bottom = 1024}}};
  state->screen = RECT{.left = 0, .top = 0, .right = 2688, .bottom = 1080};
  state->colour = 0x3366CC;
  WinDesktopCapturer capturer(factoryOf(state));
  capturer.listMonitors();
  struct Case {
    int32_t width, height;
  };
  for (const Case& size : {Case{1920, 1080}, Case{640, 360}, Case{333, 777}}) {
    WinDesktopCapturer::applyCaptureSize(size.width, size.height);
    for (const char* monitor : {"DISPLAY1", "DISPLAY2"}) {
      SCOPED_TRACE(std::string(monitor) + " at " + std::to_string(size.width));
      ASSERT_TRUE(capturer.selectMonitor(monitor));
      Picture picture = capturer.captureMonitor();
      ASSERT_TRUE(picture);
      EXPECT_EQ(FreeImage_GetWidth(picture.get()), static_cast<unsigned>(size.width));
      EXPECT_EQ(FreeImage_GetHeight(picture.get()), static_cast<unsigned>(size.height));
      EXPECT_EQ(FreeImage_GetBPP(picture.get()), 24u);
      RGBQUAD centre{};
      FreeImage_GetPixelColor(picture.get(), size.width / 2, size.height / 2, &centre);
      EXPECT_EQ((centre.rgbRed << 16) | (centre.rgbGreen << 8) | centre.rgbBlue, 0x3366CC);
    }
  }
  WinDesktopCapturer::applyCaptureSize(WinDesktopCapturer::kDefaultCaptureWidth,
                                       WinDesktopCapturer::kDefaultCaptureHeight);
}

// Fails if a pixel of the frame lands elsewhere in its picture, loses a colour byte or takes the
// unused fourth one (a slip in the sixteen-pixel step or in the pixels left after it), if a row's
// padding leaks in, or if a row is written past its end into the next.
TEST(DesktopCapture, PictureKeepsEveryPixelOfTheFrame) {
  for (int32_t width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 100}) {
    SCOPED_TRACE(width);
    constexpr int32_t kHeight = 3;
    const int32_t stride = width * 4 + 12;  // padded rows, as a shared-memory image may have
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 251 + 3);
    const FrameView frame{width, kHeight, stride, pixels.data()};
    const Picture picture = frameToPicture(frame);
    ASSERT_TRUE(picture);
    ASSERT_EQ(FreeImage_GetWidth(picture.get()), static_cast<unsigned>(width));
    int differing = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      const BYTE* out = FreeImage_GetScanLine(picture.get(), kHeight - 1 - y);
      for (int32_t x = 0; x < width; ++x)
        differing += std::memcmp(out + x * 3, frame.row(y) + x * 4, 3) != 0;
    }
    EXPECT_EQ(differing, 0);
  }
}

uint32_t centreColour(const Picture& picture) {
  RGBQUAD c{};
  FreeImage_GetPixelColor(picture.get(), FreeImage_GetWidth(picture.get()) / 2, FreeImage_GetHeight(picture.get()) / 2,
                          &c);
  return (c.rgbRed << 16) | (c.rgbGreen << 8) | c.rgbBlue;
}

// Fails if the pictures a capturer reuses from frame to frame are handed out again while a
// holder still keeps one (the previous frame would change under the comparison with the next),
// if a reused picture keeps the old size after the capture size changed, or if a picture
// outliving its capturer is lost.
TEST(DesktopCapture, ReusedPicturesNeverShared) {
  auto state = std::make_shared<FakeScreenState>();
  state->monitors = {{"M", RECT{.left = 0, .top = 0, .right = 640, .bottom = 480}}};
  state->screen = RECT{.left = 0, .top = 0, .right = 640, .bottom = 480};
  Picture outliving;
  {
    WinDesktopCapturer capturer(factoryOf(state));
    capturer.listMonitors();
    ASSERT_TRUE(capturer.selectMonitor("DISPLAY1"));
    WinDesktopCapturer::applyCaptureSize(640, 480);
    Picture previous;
    for (uint32_t colour : {0x112233u, 0x445566u, 0x778899u, 0xAABBCCu, 0xDDEEFFu, 0x102030u, 0x405060u, 0x708090u}) {
      SCOPED_TRACE(colour);
      state->colour = colour;
      Picture current = capturer.captureMonitor();
      ASSERT_TRUE(current);
      EXPECT_EQ(centreColour(current), colour);
      if (previous) {
        EXPECT_NE(previous.get(), current.get());
        EXPECT_NE(centreColour(previous), colour);
      }
      outliving = std::move(previous);
      previous = std::move(current);
    }
    WinDesktopCapturer::applyCaptureSize(320, 200);
    Picture smaller = capturer.captureMonitor();
    ASSERT_TRUE(smaller);
    EXPECT_EQ(FreeImage_GetWidth(smaller.get()), 320u);
    EXPECT_EQ(FreeImage_GetHeight(smaller.get()), 200u);
  }
  ASSERT_TRUE(outliving);
  EXPECT_EQ(centreColour(outliving), 0x405060u);
  WinDesktopCapturer::applyCaptureSize(WinDesktopCapturer::kDefaultCaptureWidth,
                                       WinDesktopCapturer::kDefaultCaptureHeight);
}

// Fails if the cursor is drawn when it is far from the area, missed when it is near it, or
// placed without its hot spot; and if a rectangle beyond the screen is not clipped to it.
TEST(DesktopCapture, CursorDrawnNearTheAreaOnly) {
  CursorImage white;
  white.width = 16;
  white.height = 16;
  white.xHot = 2;
  white.yHot = 3;
  white.argb.assign(16 * 16, 0xFFFFFFFFu);
  struct Case {
    const char* name;
    int32_t x, y;
    bool drawn;
    int32_t firstX, firstY;  // frame position of the cursor image's top-left pixel
  };
  // Area: left 100, top 100, right 500, bottom 400.
  const Case cases[] = {
      {"inside", 300, 200, true, 198, 97},
      {"left within half a width", 95, 200, true, -7, 97},
      {"left beyond half a width", 91, 200, false, 0, 0},
      {"below, near but wholly outside the frame", 300, 415, false, 0, 0},
      {"far away", 1500, 900, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<FakeScreenState>();
    state->colour = 0;
    state->cursor = white;
    state->cursor->x = c.x;
    state->cursor->y = c.y;
    CaptureWindowsManager engine(100, 100, 500, 400, std::make_unique<FakeScreenSource>(state));
    std::unique_ptr<CaptureFrame> frame;
    ASSERT_EQ(engine.Capture(frame), 0);
    ASSERT_TRUE(frame);
    int whitePixels = 0;
    int32_t minX = frame->width, minY = frame->height;
    for (int32_t y = 0; y < frame->height; ++y)
      for (int32_t x = 0; x < frame->width; ++x)
        if (frame->row(y)[x * 4] == 0xFF) {
          ++whitePixels;
          minX = std::min(minX, x);
          minY = std::min(minY, y);
        }
    EXPECT_EQ(whitePixels > 0, c.drawn);
    if (c.drawn) {
      EXPECT_EQ(minX, std::max(0, c.firstX));
      EXPECT_EQ(minY, std::max(0, c.firstY));
    }
  }
  auto state = std::make_shared<FakeScreenState>();
  CaptureWindowsManager beyond(-100, -50, 4000, 3000, std::make_unique<FakeScreenSource>(state));
  std::unique_ptr<CaptureFrame> frame;
  ASSERT_EQ(beyond.Capture(frame), 0);
  EXPECT_EQ(frame->width, 1920);
  EXPECT_EQ(frame->height, 1080);
  CaptureWindowsManager outside(3000, 3000, 4000, 4000, std::make_unique<FakeScreenSource>(state));
  std::unique_ptr<CaptureFrame> none;
  EXPECT_EQ(outside.Capture(none), kCaptureFailed);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace DXQ
