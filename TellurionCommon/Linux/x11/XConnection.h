#pragma once

// Xlib's own header: include only from X11 code.
#include <X11/Xlib.h>

#include <memory>

// Connections to the X server for the X11 code of the control bar and of the content-sharing
// plug-in, with one error policy for both.
//
// Xlib's error handlers are process-wide: in a browser they are shared with the browser's own
// connections and with every other plug-in, and Xlib's defaults end the process. The first
// connection opened here installs handlers that act only on connections opened here and hand the
// errors of every other connection to the handlers installed before them, so the browser keeps
// its own policy; with a copy of this code in each plug-in library, the handlers chain.
namespace tlx11 {

// Told of an X protocol error of one of the connection's own requests (a window that vanished
// under us, a refused shared-memory attach): the request fails, nothing else happens. Runs on the
// thread whose request failed, with the connection locked: no Xlib calls on it but
// XGetErrorText.
using ErrorReport = void (*)(Display* display, const XErrorEvent& error);
// Told once that the server went away.
using LossReport = void (*)(Display* display);

struct Policy {
  ErrorReport reportError = nullptr;
  // With either of these, losing the server does not end the process: the connection goes dead
  // (Xlib calls on it return at once), the report runs and *lost becomes true (it must outlive
  // the connection). Without them, losing the server ends the process as Xlib does.
  LossReport reportLoss = nullptr;
  bool* lost = nullptr;
};

// Closes a connection of connect() and forgets it.
int closeConnection(Display* display);

// The same type as a plain Xlib connection handle.
using Connection = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// A new connection to the display DISPLAY names, after making Xlib safe for several threads with
// connections of their own; empty without a display.
Connection connect(const Policy& policy = {});

}  // namespace tlx11
