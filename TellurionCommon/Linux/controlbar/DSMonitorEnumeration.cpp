/*
 * Opens its own X connection, insists on RandR 1.5 or newer, fetches the root window's active
 * monitors and hands each one to proc as a record, stopping at the first false; the list and each
 * name are freed by their unique_ptr deleters.
 */
#include "DSMonitorEnumeration.h"

#include "DSXPolicy.h"

#include <X11/extensions/Xrandr.h>

bool enumerateDisplayMonitors(const std::function<bool(const DSMonitorRecord&)>& proc) {
  tlx11::Connection display = tlx11::connect(dsXPolicy());
  if (!display) return false;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  // Monitor queries arrived with RandR 1.5, so version 1.4 (major 1, minor 4) or any 0.x returns
  // false here.
  if (!XRRQueryExtension(display.get(), &eventBase, &errorBase) ||
      !XRRQueryVersion(display.get(), &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
    return false;
  }
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> list(
      XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count), &XRRFreeMonitors);
  if (!list) return false;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = list.get()[i];
    DSMonitorRecord record;
    record.handle = static_cast<uintptr_t>(info.name);
    std::unique_ptr<char, decltype(&XFree)> name(XGetAtomName(display.get(), info.name), &XFree);
    record.name = name ? name.get() : "";
    // Right and bottom are exclusive: a monitor at x 1920 with width 1920 gets left 1920, right
    // 3840.
    record.monitor = DSRect{info.x, info.y, info.x + info.width, info.y + info.height};
    record.work = record.monitor;
    record.primary = info.primary != 0;
    if (!proc(record)) break;
  }
  return true;
}
