/*
 * Sits between the plug-in's code and three X calls: each `__wrap_` function first runs any
 * one-shot action a test armed through the setters below, then forwards to the matching `__real_`
 * function. The monitor look-up can instead answer an empty list while `answerNoMonitors` is on.
 * All armed state is shared across threads under `gMutex`.
 */
#include "SharingSeams.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>
#include <utility>

// With the linker's `--wrap`, these names resolve to the library's own functions, so the wrappers
// can still reach them.
extern "C" XRRMonitorInfo* __real_XRRGetMonitors(Display* display, Window window, Bool active, int* count);
extern "C" Bool __real_XShmQueryVersion(Display* display, int* major, int* minor, Bool* pixmaps);
extern "C" Bool __real_XShmGetImage(Display* display, Drawable drawable, XImage* image, int x, int y,
                                    unsigned long planes);

namespace sharingseams {
namespace {
std::mutex gMutex;
std::function<void()> gBeforeNextMonitorLookUp;  // guarded by gMutex
bool gNoMonitors = false;                         // guarded by gMutex
// Together with `gBeforeNextScreenSource`, picks the one thread whose next source opening runs the
// action; arming with a default id and an empty action disarms it.
std::thread::id gScreenSourceThread;              // guarded by gMutex
std::function<void()> gBeforeNextScreenSource;    // guarded by gMutex
std::function<void()> gBeforeNextScreenGrab;      // guarded by gMutex

// Taken out under the lock and run without it: the action may block, or arm the seam again, and
// other calls go on meanwhile.
void runOnce(std::function<void()>& armed) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    action = std::move(armed);
    // A moved-from `std::function` is only valid, not necessarily empty, so it is cleared
    // explicitly to make the action run at most once.
    armed = nullptr;
  }
  // Runs outside the lock, so an action may block, or arm this or another seam, without
  // deadlocking on `gMutex`.
  if (action) action();
}
}  // namespace

void beforeNextMonitorLookUp(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBeforeNextMonitorLookUp = std::move(action);
}

void answerNoMonitors(bool on) {
  std::lock_guard<std::mutex> lock(gMutex);
  gNoMonitors = on;
}

void beforeNextScreenSourceOn(std::thread::id thread, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(gMutex);
  gScreenSourceThread = thread;
  gBeforeNextScreenSource = std::move(action);
}

void beforeNextScreenGrab(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBeforeNextScreenGrab = std::move(action);
}

}  // namespace sharingseams

using namespace sharingseams;

extern "C" XRRMonitorInfo* __wrap_XRRGetMonitors(Display* display, Window window, Bool active, int* count) {
  runOnce(gBeforeNextMonitorLookUp);
  bool none = false;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    none = gNoMonitors;
  }
  if (none) {
    *count = 0;
    return nullptr;
  }
  return __real_XRRGetMonitors(display, window, active, count);
}

extern "C" Bool __wrap_XShmQueryVersion(Display* display, int* major, int* minor, Bool* pixmaps) {
  bool mine = false;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // An action armed for another thread stays armed for that thread's next opening.
    mine = gBeforeNextScreenSource && gScreenSourceThread == std::this_thread::get_id();
  }
  if (mine) runOnce(gBeforeNextScreenSource);
  return __real_XShmQueryVersion(display, major, minor, pixmaps);
}

extern "C" Bool __wrap_XShmGetImage(Display* display, Drawable drawable, XImage* image, int x, int y,
                                    unsigned long planes) {
  // Not tied to a thread: whichever thread grabs first takes the action.
  runOnce(gBeforeNextScreenGrab);
  return __real_XShmGetImage(display, drawable, image, x, y, planes);
}
