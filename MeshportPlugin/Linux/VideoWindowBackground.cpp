#include "VideoWindowBackground.h"

#include <X11/Xlib.h>

namespace meshport::platform {

bool paintBlackBackground(void* display, TLWindowHandle window) {
  if (display == nullptr || window == 0) return false;
  Display* x = static_cast<Display*>(display);
  const Window xwindow = static_cast<Window>(window);
  XSetWindowBackground(x, xwindow, BlackPixel(x, DefaultScreen(x)));
  // The erase and repaint of the whole window, so the element shows black before any video.
  XClearWindow(x, xwindow);
  XFlush(x);
  return true;
}

}  // namespace meshport::platform
