#pragma once

#include <chrono>
#include <functional>

// Xlib's own declaration, so that users need not pull in Xlib's macros (None, Bool) through here.
typedef struct _XDisplay Display;

namespace tltest {

// Waits until `done` holds, woken by the root's property changes (`display` must already listen
// for them: PropertyChangeMask on the root); false once `deadline` passes or `ask` (run before
// each look and at least every 200 ms, to repeat a request that may have been lost) answers false.
// A look's own round trips read the events that came meanwhile off the socket into the
// connection's queue, where poll() no longer sees them: those are handled and the look repeated
// before waiting, or a change that came during the look would sleep until the deadline.
[[nodiscard]] bool waitForRoot(Display* display, std::chrono::steady_clock::time_point deadline,
                               const std::function<bool()>& done,
                               const std::function<bool()>& ask = [] { return true; });

}  // namespace tltest
