#pragma once

// Seams of the X loop tests, put between the library's code and the system at link time
// (TLX11_test links with --wrap for poll, XCloseDisplay and pthread_mutex_lock): each shows the
// loop a moment that real parts give only by chance, or tells what the loop did with its
// connection. Nothing changes for a thread or descriptor that no test named.
#include <X11/Xlib.h>

#include <functional>

namespace loopseams {

// From now on, poll() reports a hang-up of `fd` without it being readable, as a system may when
// the peer goes away (Linux also marks it readable); -1 ends that.
void reportHangUpAlone(int fd);

// Whether XCloseDisplay() was called for `display` since the last forgetClosedDisplays() (a
// display closed earlier may have left its address to a new one).
bool wasClosed(Display* display);
void forgetClosedDisplays();

// Runs `action` on the calling thread just before the next mutex lock that the linked code makes
// on it (std::mutex included), once.
void beforeNextLock(std::function<void()> action);

}  // namespace loopseams
