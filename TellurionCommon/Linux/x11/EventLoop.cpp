#include "EventLoop.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace tlx11 {

EventLoop::EventLoop(std::shared_ptr<LoopQueue> queue) : mQueue(std::move(queue)) {}

EventLoop::~EventLoop() {
  mQueue->stop();
  // Closing a connection that Xlib has declared dead runs the extensions' close hooks over its
  // torn-down state and can crash (libX11 1.8, libXext); the server is gone, so leaving the
  // connection's memory behind is the lesser harm.
  if (mLost) static_cast<void>(mDisplay.release());
}

bool EventLoop::open(const Policy& policy) {
  Policy own = policy;
  if (own.reportLoss != nullptr || own.lost != nullptr) own.lost = &mLost;
  mDisplay = connect(own);
  return mDisplay != nullptr;
}

void EventLoop::setTimer(int id, std::chrono::milliseconds period, std::function<void()> tick) {
  period = std::max(period, std::chrono::milliseconds(1));
  mTimers[id] = Timer{period, std::chrono::steady_clock::now() + period, std::move(tick)};
}

void EventLoop::killTimer(int id) { mTimers.erase(id); }

void EventLoop::killAllTimers() { mTimers.clear(); }

bool EventLoop::ended() const { return mQuit || mLost || mQueue->stopped(); }

bool EventLoop::runTasks() {
  std::deque<std::function<void()>> tasks;
  if (!mQueue->takeAll(tasks)) return false;
  for (auto& task : tasks) {
    // What is left of the batch is dropped unrun, as a stop drops what waits.
    if (ended()) break;
    task();
  }
  return true;
}

bool EventLoop::runDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::function<void()>> due;
  for (auto& entry : mTimers) {
    if (entry.second.due > now) continue;
    entry.second.due = now + entry.second.period;
    due.push_back(entry.second.tick);
  }
  // Run after the walk: a tick may set or kill timers.
  for (auto& tick : due) {
    if (ended()) break;
    tick();
  }
  return !due.empty();
}

int EventLoop::pollTimeoutMs() const {
  if (mTimers.empty()) return -1;
  const auto now = std::chrono::steady_clock::now();
  auto next = mTimers.begin()->second.due;
  for (const auto& entry : mTimers) next = std::min(next, entry.second.due);
  if (next <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void EventLoop::run() {
  Display* display = mDisplay.get();
  if (!display || !mQueue->valid()) return;
  // Each pass serves one thing and starts again from the top, so a stop or a task never waits
  // behind a run of X events, and events that a handler's round trip read into Xlib's queue are
  // served before the loop sleeps.
  while (!ended()) {
    if (runTasks()) continue;
    // A stop between the check above and the take, whose wake-up the take consumed.
    if (ended()) break;
    // Also what finds a lost server (the loss report runs inside).
    if (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (mHandler) mHandler(event);
      continue;
    }
    if (mLost) break;
    if (runDueTimers()) continue;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {mQueue->fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, pollTimeoutMs());
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
      // The server went away, told without the connection being readable (a system may report a
      // hang-up alone). Xlib learns of it only by reading, which also runs the loss report; the
      // connection is dead whatever that read finds, and must not be closed.
      XEventsQueued(display, QueuedAfterReading);
      mLost = true;
      break;
    }
  }
}

}  // namespace tlx11
