#include "OpenboxSession.h"

#include "ChildStop.h"
#include "RootWait.h"
#include "WaitUntil.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// No decorations (and not the 1-pixel border openbox keeps around undecorated windows by
// default), no placement of our own, focus follows new windows, one desktop.
constexpr const char* kConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <theme><keepBorder>no</keepBorder></theme>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <applications>
    <application class="*"><decor>no</decor></application>
  </applications>
</openbox_config>
)";

// The windows a property of the root names.
std::vector<Window> rootWindows(Display* display, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    windows.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return windows;
}

// Whether openbox names its check window on the root, its claim that it manages the screen.
bool managed(Display* display) { return !rootWindows(display, "_NET_SUPPORTING_WM_CHECK").empty(); }

// Whether the window manager lists the window among the ones it manages.
bool listed(Display* display, Window window) {
  const std::vector<Window> windows = rootWindows(display, "_NET_CLIENT_LIST");
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

}  // namespace

OpenboxSession::OpenboxSession() : mOwnFolder(std::in_place, "openbox") { start(mOwnFolder->path()); }

OpenboxSession::OpenboxSession(const std::string& folder) { start(folder); }

void OpenboxSession::start(const std::string& folder) {
  const std::string configuration = folder + "/rc.xml";
  std::ofstream(configuration) << kConfiguration;

  std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return;
  XSelectInput(display.get(), DefaultRootWindow(display.get()), PropertyChangeMask);
  XSync(display.get(), False);

  using tl::platform::ChildProcess;
  ChildProcess::Options options;
  options.argv = {"openbox", "--sm-disable", "--config-file", configuration};
  options.searchPath = true;
  options.output = ChildProcess::Stream::null();
  options.error = ChildProcess::Stream::null();
  options.extraEnvironment = {"XDG_CONFIG_HOME=" + folder, "XDG_CACHE_HOME=" + folder};
  options.killOnDestroy = true;
  int error = 0;
  mProcess = ChildProcess::start(options, error);
  if (!mProcess) return;

  // openbox names its check window before its event loop runs, and a map request that reaches
  // it in between can be lost. A probe window that it manages proves the loop runs; the probe
  // asks again on each slice until then.
  Display* d = display.get();
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + tltest::kChildStartLimit;
  const bool managing = tltest::waitForRoot(
      d, deadline, [&] { return managed(d) && listed(d, probe); },
      [&] {
        if (managed(d)) XMapWindow(d, probe);
        return !mProcess->waitFor(std::chrono::milliseconds(0));
      });
  if (!managing) return;
  // The server hands this connection's window ids to the next client once it closes; were
  // openbox still to let go of the probe then, it would take the next client's first window for
  // the probe and keep it 1 x 1 where the probe stood. So the connection stays open until the
  // probe is off the list.
  XDestroyWindow(d, probe);
  if (!tltest::waitForRoot(d, deadline, [&] { return !listed(d, probe); })) return;
  mRunning = true;
}

OpenboxSession::~OpenboxSession() {
  if (mProcess) tltest::stopChild(*mProcess, "openbox");
}
