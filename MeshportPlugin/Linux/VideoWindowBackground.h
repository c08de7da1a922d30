#pragma once

#include "AVCClient.h"

// The X11 side of the video element's window. Main thread.
namespace meshport::platform {

// Makes black the background of `window` and clears it at once, over `display` (the Display*
// the browser made the window on; borrowed). False, and nothing done, without a display or a
// window.
bool paintBlackBackground(void* display, TLWindowHandle window);

}  // namespace meshport::platform
