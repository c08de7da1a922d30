#include "DSXPolicy.h"

#include "TLLogger.h"

namespace {
constexpr const char* kCategory = "dscontrol";

// A window that vanished under us (the server went away, a race with destruction) is not a
// reason to end the whole process, which is what Xlib's default handler does.
void logXError(Display* display, const XErrorEvent& event) {
  char text[256] = {};
  XGetErrorText(display, event.error_code, text, sizeof text);
  TL_WARN_LOG(kCategory, "X error " << static_cast<int>(event.error_code) << " (" << text
                                    << ") on request " << static_cast<int>(event.request_code));
}

// Returning (instead of Xlib's exit) keeps the call going when the X server goes away.
void connectionLost(Display*) { TL_ERROR_LOG(kCategory, "Lost the connection to the X server"); }
}  // namespace

tlx11::Policy dsXPolicy() {
  tlx11::Policy policy;
  policy.reportError = &logXError;
  policy.reportLoss = &connectionLost;
  return policy;
}
