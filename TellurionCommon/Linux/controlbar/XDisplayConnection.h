#pragma once

// Xlib's own header: include only from the X code in this folder.
#include <X11/Xlib.h>

#include <memory>

// One connection to the X server named by DISPLAY, owned by the thread that opened it.
using XDisplayConnection = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Opens a connection whose X errors are logged and fail only the request that made them (the
// errors of the browser's and other plug-ins' connections stay theirs: tlx11::connect). Losing
// the server does not end the process either: the connection goes dead (Xlib calls on it return
// at once) and *lost, when given, becomes true; it must outlive the connection.
// An empty pointer when there is no display.
XDisplayConnection openXDisplay(bool* lost = nullptr);
