#include "XDisplayConnection.h"

#include "TLLogger.h"

#include <mutex>

namespace {
constexpr const char* kCategory = "dscontrol";

// A window that vanished under us (the server went away, a race with destruction) is not a
// reason to end the whole process, which is what Xlib's default handler does.
int logXError(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  TL_WARN_LOG(kCategory, "X error " << static_cast<int>(event->error_code) << " (" << text
                                    << ") on request " << static_cast<int>(event->request_code));
  return 0;
}
}  // namespace

XDisplayConnection openXDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&logXError);
  });
  return XDisplayConnection(XOpenDisplay(nullptr), &XCloseDisplay);
}
