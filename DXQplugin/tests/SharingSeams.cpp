#include "SharingSeams.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>
#include <utility>

extern "C" XRRMonitorInfo* __real_XRRGetMonitors(Display* display, Window window, Bool active, int* count);

namespace sharingseams {
namespace {
std::mutex gMutex;
std::function<void()> gBeforeNextMonitorLookUp;  // guarded by gMutex
}  // namespace

void beforeNextMonitorLookUp(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBeforeNextMonitorLookUp = std::move(action);
}

}  // namespace sharingseams

extern "C" XRRMonitorInfo* __wrap_XRRGetMonitors(Display* display, Window window, Bool active, int* count) {
  std::function<void()> action;
  {
    // Taken out first: the action may block, and other look-ups go on meanwhile.
    std::lock_guard<std::mutex> lock(sharingseams::gMutex);
    action = std::move(sharingseams::gBeforeNextMonitorLookUp);
    sharingseams::gBeforeNextMonitorLookUp = nullptr;
  }
  if (action) action();
  return __real_XRRGetMonitors(display, window, active, count);
}
