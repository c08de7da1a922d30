#include "EventLoop.h"
#include "TLBoundedThread.h"
#include "TaskSwitcherWatch.h"
#include "WQFLog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace DXQ {
namespace {

constexpr const char* kSwitcherNames[] = {"Task Switcher", "Flip 3D"};
// A window manager's frame holds the client window a level or two down.
constexpr int kNameSearchDepth = 2;
// Names longer than this are no switcher's: read no more of a client's property.
constexpr long kMaxNameItems = 64;

// The window's name, as _NET_WM_NAME (UTF-8) or else WM_NAME; "" when it has none.
std::string nameOf(Display* display, ::Window window) {
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display, property, False);
    const bool read = XGetWindowProperty(display, window, name, 0, kMaxNameItems, False, AnyPropertyType, &type,
                                         &format, &count, &after, &data) == Success;
    std::string text;
    if (read && data && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    if (!text.empty()) return text;
  }
  return {};
}

bool isSwitcherName(const std::string& name) {
  for (const char* switcher : kSwitcherNames)
    if (name == switcher) return true;
  return false;
}

// The switcher's name when `window` or a window inside it (to kNameSearchDepth levels) bears one.
std::string switcherNameIn(Display* display, ::Window window, int depth) {
  const std::string name = nameOf(display, window);
  if (isSwitcherName(name)) return name;
  if (depth >= kNameSearchDepth) return {};
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return {};
  std::string found;
  for (unsigned i = 0; i < count && found.empty(); ++i) found = switcherNameIn(display, children[i], depth + 1);
  if (children) XFree(children);
  return found;
}

// Starts listening for the mapping of top-level windows, then looks once at those mapped
// already: a switcher that shows before the watch starts is recorded too. Listening first means a
// window mapped during the look is seen either way. Returns the switcher found, or 0.
::Window listenAndScan(Display* display, std::atomic<bool>& shown) {
  const ::Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  ::Window rootReturn = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    const std::string name = switcherNameIn(display, children[i], 0);
    if (name.empty()) continue;
    DXQ_LOG("info", "WINCAP", "HandleWinEvent", " WINDOW opened " + name);
    found = children[i];
    // Release: nothing else is published with it; readers only need the value.
    shown.store(true, std::memory_order_release);
  }
  if (children) XFree(children);
  return found;
}

// Serves the events of a loop whose display listens already, until the loop is stopped;
// `recorded` is the switcher shown at the start, or 0.
void watch(tlx11::EventLoop& loop, std::atomic<bool>& shown, ::Window recorded) {
  DXQ_LOG("info", "WINCAP", "EventHookTreadProc", "EventHookTreadProc registering HandleWinEvent");
  Display* display = loop.display();
  loop.setEventHandler([display, &shown, &recorded](const XEvent& event) {
    if (event.type == MapNotify) {
      const std::string name = switcherNameIn(display, event.xmap.window, 0);
      if (!name.empty()) {
        DXQ_LOG("info", "WINCAP", "HandleWinEvent", " WINDOW opened " + name);
        recorded = event.xmap.window;
        // Release: nothing else is published with it; readers only need the value.
        shown.store(true, std::memory_order_release);
      }
    } else if ((event.type == UnmapNotify && event.xunmap.window == recorded && recorded != 0) ||
               (event.type == DestroyNotify && event.xdestroywindow.window == recorded && recorded != 0)) {
      DXQ_LOG("info", "WINCAP", "HandleWinEvent", " WINDOW opened class name");
      recorded = 0;
      shown.store(false, std::memory_order_release);
    }
  });
  loop.run();
  // The watch ends: what it recorded can no longer be cleared, so it no longer counts.
  shown.store(false, std::memory_order_release);
}

class X11TaskSwitcherWatch : public TaskSwitcherWatch {
 public:
  X11TaskSwitcherWatch(std::shared_ptr<std::atomic<bool>> shown, std::chrono::milliseconds stopLimit)
      : mQueue(std::make_shared<tlx11::LoopQueue>()), mStopLimit(stopLimit) {
    if (!mQueue->valid()) return;
    // The constructor listens and looks before it returns, so no switcher slips by while the
    // thread is still to be scheduled; the thread owns the loop and its connection from then on.
    auto loop = std::make_shared<tlx11::EventLoop>(mQueue);
    if (!loop->open()) return;
    const ::Window recorded = listenAndScan(loop->display(), *shown);
    const bool started = mThread.start([loop, shown, recorded] { watch(*loop, *shown, recorded); });
    // Without the thread nothing is recorded, as without a display.
    if (!started) shown->store(false, std::memory_order_release);
  }
  ~X11TaskSwitcherWatch() override {
    mQueue->stop();
    mThread.joinOrLeaveToLibraryEnd(mStopLimit);
  }

 private:
  std::shared_ptr<tlx11::LoopQueue> mQueue;
  TLBoundedThread<> mThread;
  std::chrono::milliseconds mStopLimit;
};

}  // namespace

std::unique_ptr<TaskSwitcherWatch> startTaskSwitcherWatch(std::shared_ptr<std::atomic<bool>> shown,
                                                          std::chrono::milliseconds stopLimit) {
  return std::make_unique<X11TaskSwitcherWatch>(std::move(shown), stopLimit);
}

}  // namespace DXQ
