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
// Xlib's default prints and ends the process; the per-connection handler below takes over.
int ioErrorNoted(Display*) { return 0; }

// Called after Xlib has marked the connection broken; returning (instead of Xlib's exit) keeps the
// call going when the X server goes away.
void connectionLost(Display*, void* lost) {
  TL_ERROR_LOG(kCategory, "Lost the connection to the X server");
  if (lost != nullptr) *static_cast<bool*>(lost) = true;
}
}  // namespace

XDisplayConnection openXDisplay(bool* lost) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&logXError);
    XSetIOErrorHandler(&ioErrorNoted);
  });
  XDisplayConnection display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (display) XSetIOErrorExitHandler(display.get(), &connectionLost, lost);
  return display;
}
