#include "XvfbServer.h"

#include "ChildStop.h"
#include "WaitUntil.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {
// The test process plays the browser, whose own connections (the server's here, and the tests'
// own) ask about windows that may vanish meanwhile: like a browser, it keeps an error handler of
// its own for them, installed before any plug-in code connects; Xlib's default ends the process.
int tolerateError(Display*, XErrorEvent*) { return 0; }
}  // namespace

XvfbServer::XvfbServer(int width, int height, const std::vector<Monitor>& monitors) {
  static std::once_flag handler;
  std::call_once(handler, [] { XSetErrorHandler(&tolerateError); });
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  // Moved above 3 so that handing the write end to Xvfb as fd 3 never clobbers either end.
  int fds[2] = {::fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10), ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10)};
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  if (fds[0] < 0 || fds[1] < 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  using tl::platform::ChildProcess;
  ChildProcess::Options options;
  options.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
  options.searchPath = true;
  options.extraDescriptors = {{fds[1], 3}};
  // Not the test's own output: a test that dies without ending its server (killed, or ended by
  // Xlib on a lost connection) leaves the server running, and a runner that reads the test's
  // output would wait on it until its time limit instead of reporting the death.
  options.output = ChildProcess::Stream::null();
  options.error = ChildProcess::Stream::null();
  int spawnError = 0;
  mServer = ChildProcess::start(options, spawnError);
  ::close(fds[1]);
  if (!mServer) {
    ::close(fds[0]);
    return;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string received;
  const std::string number = tltest::readLine(fds[0], received, tltest::kChildStartLimit).value_or("");
  ::close(fds[0]);
  if (number.empty()) return;
  const std::string name = ":" + number;
  ::setenv("DISPLAY", name.c_str(), 1);
  mDisplay = XOpenDisplay(name.c_str());
  if (!mDisplay) return;

  const Window root = DefaultRootWindow(mDisplay);
  std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
      XRRGetScreenResources(mDisplay, root), &XRRFreeScreenResources);
  bool outputTaken = false;
  for (const Monitor& monitor : monitors) {
    // The first monitor takes over the server's one output, so that its automatic monitor
    // disappears and only ours are listed.
    const bool withOutput = !outputTaken && resources && resources->noutput > 0;
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> info(
        XRRAllocateMonitor(mDisplay, withOutput ? 1 : 0), &XRRFreeMonitors);
    info->name = XInternAtom(mDisplay, monitor.name.c_str(), False);
    info->primary = monitor.primary ? True : False;
    info->automatic = False;
    info->x = monitor.rect.left;
    info->y = monitor.rect.top;
    info->width = monitor.rect.width();
    info->height = monitor.rect.height();
    info->mwidth = monitor.rect.width() / 4;
    info->mheight = monitor.rect.height() / 4;
    if (withOutput) info->outputs[0] = resources->outputs[0];
    outputTaken = outputTaken || withOutput;
    XRRSetMonitor(mDisplay, root, info.get());
  }
  XSync(mDisplay, False);
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (mDisplay) XCloseDisplay(mDisplay);
  mDisplay = nullptr;
  if (mServer) tltest::stopChild(*mServer, "Xvfb");
  mServer.reset();
}

std::vector<DSRect> XvfbServer::findWindows(const std::string& title) {
  std::vector<DSRect> found;
  if (!mDisplay) return found;
  XSync(mDisplay, False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(mDisplay, DefaultRootWindow(mDisplay), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (!XFetchName(mDisplay, children[i], &name) || name == nullptr) continue;
    const bool match = title == name;
    XFree(name);
    XWindowAttributes attributes{};
    if (match && XGetWindowAttributes(mDisplay, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found.push_back(DSRect{attributes.x, attributes.y, attributes.x + attributes.width,
                             attributes.y + attributes.height});
    }
  }
  if (children) XFree(children);
  return found;
}

void XvfbServer::click(int x, int y) {
  if (!mDisplay) return;
  XTestFakeMotionEvent(mDisplay, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(mDisplay, 1, True, CurrentTime);
  XTestFakeButtonEvent(mDisplay, 1, False, CurrentTime);
  XSync(mDisplay, False);
}

std::vector<uint32_t> XvfbServer::screenshot(const DSRect& rect) {
  std::vector<uint32_t> pixels;
  if (!mDisplay) return pixels;
  XSync(mDisplay, False);
  struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
  };
  std::unique_ptr<XImage, ImageDeleter> image(
      XGetImage(mDisplay, DefaultRootWindow(mDisplay), rect.left, rect.top, static_cast<unsigned>(rect.width()),
                static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap));
  if (!image) return pixels;
  for (int y = 0; y < rect.height(); ++y) {
    for (int x = 0; x < rect.width(); ++x) {
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image.get(), x, y)) & 0xFFFFFFu);
    }
  }
  return pixels;
}

void XvfbServer::grab() {
  if (!mDisplay) return;
  XGrabServer(mDisplay);
  XSync(mDisplay, False);
}

void XvfbServer::releaseGrab() {
  if (!mDisplay) return;
  XUngrabServer(mDisplay);
  XSync(mDisplay, False);
}
