#include "SharingBarFixture.h"

#include "WQFLog.h"
#include "WaitUntil.h"

#include <sstream>

// When the X server goes away inside XPending, Xlib's recovery path releases the display lock
// twice (libX11 1.8); that is Xlib's own doing, on a connection that is dead from then on.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so\n"; }

namespace DXQ {
namespace bartest {

const std::string kRes = DXQ_RES_DIR;

void SharingBarTest::SetUp() {
  ASSERT_TRUE(mServer.running());
  ASSERT_TRUE(mDisplay);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = kBelow;
  mBelow = XCreateWindow(mDisplay.get(), DefaultRootWindow(mDisplay.get()), 0, 0, 1920, 1080, 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(mDisplay.get(), mBelow);
  XSync(mDisplay.get(), False);
  WinDesktopCapturer::setSharingBarState(true, true, true, false);
  WinDesktopCapturer::setSharingCallback(mCallback);
  // Lines are dropped until the log is started, as the plug-in object does; once per process.
  wqfLog().start();
}

void SharingBarTest::TearDown() { WinDesktopCapturer::setSharingCallback({}); }

std::unique_ptr<WinDesktopCapturer> SharingBarTest::makeCapturer(std::unique_ptr<DesktopSettings> settings) {
  auto capturer = settings ? std::make_unique<WinDesktopCapturer>(&makeX11ScreenSource, std::move(settings))
                           : std::make_unique<WinDesktopCapturer>();
  capturer->setPluginPath(kRes);
  capturer->listMonitors();
  return capturer;
}

DSRect SharingBarTest::startBar(WinDesktopCapturer& capturer, const std::string& monitor, bool showFrame) {
  EXPECT_TRUE(capturer.selectMonitor(monitor));
  EXPECT_TRUE(capturer.startSharingWindow(showFrame, monitor));
  DSRect bar;
  EXPECT_TRUE(tltest::waitUntil([&] {
    const auto found = mServer.findWindows("DXQSharingBar");
    if (found.size() == 1) bar = found[0];
    return found.size() == 1;
  }));
  // The list is filled on the bar thread before the window is shown; a round trip there makes
  // sure the first paint has been sent.
  capturer.comboKeys();
  return bar;
}

std::vector<uint32_t> SharingBarTest::controlPixels(const DSRect& bar, const RECT& control) {
  return mServer.screenshot(DSRect{bar.left + control.left, bar.top + control.top, bar.left + control.right,
                                   bar.top + control.bottom});
}

void SharingBarTest::click(const DSRect& bar, const RECT& control) {
  mServer.click(bar.left + (control.left + control.right) / 2, bar.top + (control.top + control.bottom) / 2);
}

std::vector<uint32_t> SharingBarTest::picture(const char* file) {
  const DSImage image = DSImage::load(kRes + file);
  std::vector<uint32_t> rgb;
  for (uint32_t argb : image.pixels()) rgb.push_back(argb & 0xFFFFFFu);
  return rgb;
}

std::vector<::Window> SharingBarTest::windowsNamed(const std::string& title) {
  Display* display = mDisplay.get();
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<::Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found.push_back(children[i]);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

std::string SharingBarTest::stopLine(::Window window) {
  std::ostringstream line;
  line << "Stopping sharing bar thread windows id " << std::hex << window;
  return line.str();
}

}  // namespace bartest
}  // namespace DXQ
