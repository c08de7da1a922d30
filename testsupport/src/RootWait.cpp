/*
 * Repeats a cycle of asking, syncing, draining X events and checking done, sleeping in poll for at
 * most 200 ms. It stops when done holds, when ask fails or when the deadline passes.
 */
#include "RootWait.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>

namespace tltest {

bool waitForRoot(Display* display, std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& done, const std::function<bool()>& ask) {
  for (;;) {
    if (!ask()) return false;
    XSync(display, False);
    do {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
      if (done()) return true;
    } while (XPending(display) > 0);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 200)));
  }
}

}  // namespace tltest
