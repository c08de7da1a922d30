// One application-mode pass of the capture engine on a 1920x1080 screen managed by openbox (as a
// desktop has a window manager, whose frames the window list walks): the window list read again,
// the borders brought up to date, three windows of the shared application composed on black with
// the cursor. Anchor in the same run: the screen-mode capture of the same area (one
// copy of the screen and the cursor), which every pass contains.
#include "BenchDisplay.h"
#include "BenchPairs.h"
#include "CaptureWindowsManager.h"
#include "OpenboxSession.h"
#include "WaitUntil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPassesPerRun = 50;
constexpr int kPairs = 7;

using Clock = std::chrono::steady_clock;

struct Placed {
  int x, y, w, h;
  unsigned long colour;
};
// Three overlapping windows whose union is the whole screen.
constexpr Placed kWindows[] = {{0, 0, 1000, 700, 0xCC2222}, {900, 300, 1020, 780, 0x22CC22}, {300, 600, 800, 480, 0x2222CC}};

// The shared application: another process (the engine never counts its own process's windows as
// covering, and a real share is always of another program), which maps the windows, writes
// their ids to `out` and keeps them until `in` reaches its end. `parentEnd` is the other end of
// `in`, which only the parent may hold open.
pid_t startApplication(int out, int in, int parentEnd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(parentEnd);
  Display* display = XOpenDisplay(nullptr);
  if (!display) ::_exit(1);
  const unsigned long self = static_cast<unsigned long>(::getpid());
  for (const Placed& p : kWindows) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = p.colour;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), p.x, p.y, static_cast<unsigned>(p.w),
                                        static_cast<unsigned>(p.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel, &attributes);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&self), 1);
    // Placed where the program asks, as the window manager honours a program's own position.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = p.x;
    hints.y = p.y;
    hints.width = p.w;
    hints.height = p.h;
    XSetWMNormalHints(display, window, &hints);
    XMapWindow(display, window);
    const unsigned long id = window;
    if (::write(out, &id, sizeof id) != static_cast<ssize_t>(sizeof id)) ::_exit(1);
  }
  XSync(display, False);
  char byte = 0;
  while (::read(in, &byte, 1) > 0) {
  }
  XCloseDisplay(display);
  ::_exit(0);
}

double msPerPass(DXQ::CaptureWindowsManager& engine) {
  const auto start = Clock::now();
  for (int i = 0; i < kPassesPerRun; ++i) {
    std::unique_ptr<DXQ::CaptureFrame> frame;
    if (engine.Capture(frame) != 0) std::printf("a pass failed\n");
    engine.storeFrame(std::move(frame));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kPassesPerRun;
}

}  // namespace

int main() {
  const std::unique_ptr<XvfbServer> xvfb = bench::startDisplay(kWidth, kHeight);
  if (!xvfb) return 1;
  OpenboxSession windowManager;
  if (!windowManager.running()) {
    std::printf("no openbox\n");
    return 1;
  }
  int ids[2];
  int keep[2];
  if (::pipe(ids) != 0 || ::pipe(keep) != 0) return 1;
  const pid_t child = startApplication(ids[1], keep[0], keep[1]);
  if (child < 0) return 1;
  ::close(ids[1]);
  ::close(keep[0]);
  std::vector<unsigned long> windows;
  for (size_t i = 0; i < sizeof kWindows / sizeof kWindows[0]; ++i) {
    unsigned long id = 0;
    if (::read(ids[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) return 1;
    windows.push_back(id);
  }
  const unsigned long first = windows.front();
  {
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    // The window manager maps the windows in its own time.
    const bool shown = tltest::waitUntil([&] {
      for (unsigned long window : windows) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display.get(), window, &attributes) || attributes.map_state != IsViewable) {
          return false;
        }
      }
      return true;
    });
    if (!shown) {
      std::printf("the application's windows did not show\n");
      return 1;
    }
    // The cursor over the windows, so every pass draws it.
    XWarpPointer(display.get(), None, DefaultRootWindow(display.get()), 0, 0, 0, 0, 960, 540);
    XSync(display.get(), False);
  }

  std::vector<double> passTimes;
  {
    DXQ::CaptureWindowsManager application({first});
    DXQ::CaptureWindowsManager screen(0, 0, kWidth, kHeight);
    std::unique_ptr<DXQ::CaptureFrame> frame;
    if (application.Capture(frame) != 0 || frame->width != kWidth || frame->height != kHeight) {
      std::printf("the application's frame is %dx%d, not the whole screen\n", frame ? frame->width : 0,
                  frame ? frame->height : 0);
      return 1;
    }
    bench::runPairs(
        "appmode_pass", "ms", kPairs, [&] { return msPerPass(application); }, [&] { return msPerPass(screen); },
        &passTimes);
    application.Reset({});
  }
  ::close(keep[1]);
  ::waitpid(child, nullptr, 0);
  std::printf("%s\n", bench::ratioLine("appmode_pass_ms", bench::spreadOf(passTimes).median, "<=", 10).c_str());
  return 0;
}
