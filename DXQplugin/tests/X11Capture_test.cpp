#include "CaptureWindowsManager.h"
#include "WinDesktopCapturer.h"
#include "XvfbServer.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in other headers.
#include <X11/Xlib.h>

#include <memory>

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
  EXPECT_EQ(WinDesktopCapturer::getMonitorRect("DISPLAY2"), (RECT{0, 1280, 1920, 1080}));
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
