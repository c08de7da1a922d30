/*
 * Wraps poll, XCloseDisplay and pthread_mutex_lock so tests can shape what the loop sees. poll
 * drops readability from a named hung-up descriptor. XCloseDisplay records each display before
 * closing it. Each mutex lock first runs a one-shot action for the calling thread. The
 * closed-display set is guarded by a system mutex taken through __real_pthread_mutex_lock, so the
 * lock seam never runs its action there.
 */
#include "LoopSeams.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>

extern "C" {
int __real_poll(pollfd* fds, nfds_t count, int timeout);
int __real_XCloseDisplay(Display* display);
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
}

namespace loopseams {
namespace {

// -1 names no descriptor, and the poll wrapper's loop then does nothing.
std::atomic<int> gHangUpAloneFd{-1};

// The closed displays; a plain mutex of the system, as std::mutex would run into the lock seam.
pthread_mutex_t gClosedMutex = PTHREAD_MUTEX_INITIALIZER;
std::set<Display*>& closedDisplays() {  // guarded by gClosedMutex
  // Never deleted, so it stays usable by wrapped calls made during static destruction.
  static std::set<Display*>* closed = new std::set<Display*>;
  return *closed;
}

thread_local std::function<void()> tBeforeNextLock;

}  // namespace

void reportHangUpAlone(int fd) { gHangUpAloneFd.store(fd); }

bool wasClosed(Display* display) {
  __real_pthread_mutex_lock(&gClosedMutex);
  const bool closed = closedDisplays().count(display) != 0;
  pthread_mutex_unlock(&gClosedMutex);
  return closed;
}

void forgetClosedDisplays() {
  __real_pthread_mutex_lock(&gClosedMutex);
  closedDisplays().clear();
  pthread_mutex_unlock(&gClosedMutex);
}

void beforeNextLock(std::function<void()> action) { tBeforeNextLock = std::move(action); }

}  // namespace loopseams

extern "C" {

int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  const int ready = __real_poll(fds, count, timeout);
  const int fd = loopseams::gHangUpAloneFd.load();
  for (nfds_t i = 0; ready > 0 && fd >= 0 && i < count; ++i) {
    // Only the readability bits are cleared; POLLHUP stays, so the count in ready still holds.
    if (fds[i].fd == fd && (fds[i].revents & POLLHUP) != 0) fds[i].revents &= ~(POLLIN | POLLRDNORM);
  }
  return ready;
}

int __wrap_XCloseDisplay(Display* display) {
  __real_pthread_mutex_lock(&loopseams::gClosedMutex);
  loopseams::closedDisplays().insert(display);
  pthread_mutex_unlock(&loopseams::gClosedMutex);
  return __real_XCloseDisplay(display);
}

int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (loopseams::tBeforeNextLock) {
    // Taken out first: the action may lock, too.
    std::function<void()> action = std::move(loopseams::tBeforeNextLock);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly before the
    // action runs.
    loopseams::tBeforeNextLock = nullptr;
    action();
  }
  return __real_pthread_mutex_lock(mutex);
}

}  // extern "C"
