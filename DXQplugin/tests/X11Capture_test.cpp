#include "CaptureWindowsManager.h"
#include "WinDesktopCapturer.h"
#include "XvfbServer.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in other headers.
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace DXQ {
namespace {

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// A borderless window of one colour, kept above the root's pattern while the test runs.
Window solidWindow(Display* display, const DSRect& rect, unsigned long colour) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = colour;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), rect.left, rect.top,
                                      static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()), 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  return window;
}

uint32_t colourAt(FIBITMAP* picture, int x, int topDownY) {
  RGBQUAD c{};
  FreeImage_GetPixelColor(picture, x, FreeImage_GetHeight(picture) - 1 - topDownY, &c);
  return (c.rgbRed << 16) | (c.rgbGreen << 8) | c.rgbBlue;
}

// Fails if monitors are not named in the display's order, if a monitor's picture shows another
// monitor's pixels, or if it is not exactly the capture size, on a real X server through MIT-SHM.
TEST(X11Capture, TwoMonitorsNamedInOrder) {
  XvfbServer server(1920, 1080, {{"LEFT-1", DSRect{0, 0, 1280, 1080}, true}, {"RIGHT-1", DSRect{1280, 0, 1920, 1080}}});
  ASSERT_TRUE(server.running());
  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  solidWindow(display.get(), DSRect{0, 0, 1280, 1080}, 0xCC2222);
  solidWindow(display.get(), DSRect{1280, 0, 1920, 1080}, 0x22CC22);

  WinDesktopCapturer capturer;
  ASSERT_EQ(capturer.listMonitors(), (std::vector<std::string>{"DISPLAY1", "DISPLAY2"}));
  EXPECT_EQ(WinDesktopCapturer::getScreenOfDevice("LEFT-1"), "DISPLAY1");
  EXPECT_EQ(WinDesktopCapturer::getScreenOfDevice("RIGHT-1"), "DISPLAY2");
  EXPECT_EQ(WinDesktopCapturer::getMonitorRect("DISPLAY2"),
            (RECT{.left = 1280, .top = 0, .right = 1920, .bottom = 1080}));
  struct Case {
    const char* monitor;
    uint32_t colour;
  };
  for (const Case& c : {Case{"DISPLAY1", 0xCC2222}, Case{"DISPLAY2", 0x22CC22}}) {
    SCOPED_TRACE(c.monitor);
    ASSERT_TRUE(capturer.selectMonitor(c.monitor));
    EXPECT_EQ(capturer.getSelectedScreen(), c.monitor);
    Picture picture = capturer.captureMonitor();
    ASSERT_TRUE(picture);
    EXPECT_EQ(FreeImage_GetWidth(picture.get()), 1920u);
    EXPECT_EQ(FreeImage_GetHeight(picture.get()), 1080u);
    // Away from the cursor, which starts in the middle of the screen.
    for (auto [x, y] : {std::pair{2, 2}, std::pair{1917, 2}, std::pair{2, 1077}, std::pair{1917, 1077}})
      EXPECT_EQ(colourAt(picture.get(), x, y), c.colour) << x << "," << y;
  }
}

// A colour for every screen pixel that differs from its neighbours' in every channel.
uint32_t patternAt(int x, int y) {
  return (static_cast<uint32_t>((x * 3 + y) & 0xFF) << 16) | (static_cast<uint32_t>((x + y * 5) & 0xFF) << 8) |
         static_cast<uint32_t>((x * 7 + y * 11 + 1) & 0xFF);
}

// Fails if a monitor's picture differs from the screen in one pixel away from the cursor (a row,
// stride or offset slip while its shared-memory image is read in place, a colour byte lost in
// the conversion), or if the cursor over the monitor is left out of the picture.
TEST(X11Capture, PictureIsTheScreenWithTheCursor) {
  XvfbServer server(1920, 1080, {{"LEFT-1", DSRect{0, 0, 1280, 1080}, true}, {"RIGHT-1", DSRect{1280, 0, 1920, 1080}}});
  ASSERT_TRUE(server.running());
  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  const Window root = DefaultRootWindow(display.get());
  std::vector<uint32_t> screen(1920u * 1080u);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) screen[static_cast<size_t>(y) * 1920 + x] = patternAt(x, y);
  XImage image{};
  image.width = 1920;
  image.height = 1080;
  image.format = ZPixmap;
  image.data = reinterpret_cast<char*>(screen.data());
  image.byte_order = LSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = LSBFirst;
  image.bitmap_pad = 32;
  image.depth = 24;
  image.bytes_per_line = 1920 * 4;
  image.bits_per_pixel = 32;
  image.red_mask = 0xFF0000;
  image.green_mask = 0xFF00;
  image.blue_mask = 0xFF;
  ASSERT_TRUE(XInitImage(&image));
  GC gc = XCreateGC(display.get(), root, 0, nullptr);
  XPutImage(display.get(), root, gc, &image, 0, 0, 0, 0, 1920, 1080);
  XFreeGC(display.get(), gc);
  constexpr int kPointerX = 1280 + 300;
  constexpr int kPointerY = 500;
  XWarpPointer(display.get(), None, root, 0, 0, 0, 0, kPointerX, kPointerY);
  XSync(display.get(), False);

  WinDesktopCapturer capturer;
  capturer.listMonitors();
  // The monitor's own size: the picture is not rescaled.
  WinDesktopCapturer::applyCaptureSize(640, 1080);
  ASSERT_TRUE(capturer.selectMonitor("DISPLAY2"));
  Picture picture = capturer.captureMonitor();
  WinDesktopCapturer::applyCaptureSize(WinDesktopCapturer::kDefaultCaptureWidth,
                                       WinDesktopCapturer::kDefaultCaptureHeight);
  ASSERT_TRUE(picture);
  ASSERT_EQ(FreeImage_GetWidth(picture.get()), 640u);
  ASSERT_EQ(FreeImage_GetHeight(picture.get()), 1080u);
  // The cursor's image lies within this box around its hot spot.
  constexpr int kCursorReach = 64;
  int differingAway = 0;
  int differingNear = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool near = std::abs(1280 + x - kPointerX) < kCursorReach && std::abs(y - kPointerY) < kCursorReach;
      if (colourAt(picture.get(), x, y) != patternAt(1280 + x, y)) ++(near ? differingNear : differingAway);
    }
  EXPECT_EQ(differingAway, 0);
  EXPECT_GT(differingNear, 0);
}

// Fails if the real cursor is left out of a frame it is over, or drawn into one it is far from.
TEST(X11Capture, CursorDrawnNearTheAreaOnly) {
  XvfbServer server(1920, 1080, {});
  ASSERT_TRUE(server.running());
  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  solidWindow(display.get(), DSRect{0, 0, 1920, 1080}, 0x336699);
  auto countOther = [](const CaptureFrame& frame) {
    int other = 0;
    for (int32_t y = 0; y < frame.height; ++y)
      for (int32_t x = 0; x < frame.width; ++x) {
        const uint8_t* p = frame.row(y) + x * 4;
        if (p[0] != 0x99 || p[1] != 0x66 || p[2] != 0x33) ++other;
      }
    return other;
  };
  struct Case {
    const char* name;
    int pointerX, pointerY;
    bool drawn;
  };
  for (const Case& c : {Case{"over the area", 250, 250, true}, Case{"far away", 1500, 900, false}}) {
    SCOPED_TRACE(c.name);
    XWarpPointer(display.get(), None, DefaultRootWindow(display.get()), 0, 0, 0, 0, c.pointerX, c.pointerY);
    XSync(display.get(), False);
    CaptureWindowsManager engine(200, 200, 400, 400);
    std::unique_ptr<CaptureFrame> frame;
    ASSERT_EQ(engine.Capture(frame), 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 200);
    EXPECT_EQ(countOther(*frame) > 0, c.drawn);
  }
}

}  // namespace
}  // namespace DXQ
