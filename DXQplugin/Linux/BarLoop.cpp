/*
 * Runs one thread's message loop over its own X connection. Other threads hand tasks to a
 * mutex-guarded Queue, whose eventfd wakes the loop's poll. run() serves queued tasks first, then
 * one pending X event routed by window to a watched handler, then due timers, and only then sleeps
 * in poll on the X socket and the eventfd until the nearest timer. The Queue is shared through
 * shared_ptr and can outlive the loop; the destructor closes it, so later posts return false.
 */
#include "BarLoop.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace DXQ {

// EFD_NONBLOCK lets takeAll's read return at once on a zero counter instead of blocking the loop;
// a failed eventfd leaves mFd at -1, and post then refuses every task.
BarLoop::Queue::Queue() : mFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BarLoop::Queue::~Queue() {
  if (mFd >= 0) ::close(mFd);
}

bool BarLoop::Queue::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mClosed || mFd < 0) return false;
    mTasks.push_back(std::move(task));
  }
  // Each post adds 1 to the eventfd counter, so the counter counts wake-ups, not tasks.
  const uint64_t one = 1;
  // Only a full counter fails, which cannot happen here; the loop drains the whole queue at each
  // wake-up anyway.
  [[maybe_unused]] ssize_t written = ::write(mFd, &one, sizeof one);
  return true;
}

void BarLoop::Queue::close() {
  // Declared before the lock, so the dropped tasks are destroyed after the lock is released,
  // without mMutex held.
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(mMutex);
  mClosed = true;
  dropped.swap(mTasks);
}

bool BarLoop::Queue::takeAll(std::deque<std::function<void()>>& into) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Reset the counter under the lock, so a post racing with us sets it again afterwards.
  uint64_t count = 0;
  [[maybe_unused]] ssize_t got = ::read(mFd, &count, sizeof count);
  // run passes a fresh, empty deque, so the swap leaves mTasks empty.
  into.swap(mTasks);
  return !into.empty();
}

BarLoop::BarLoop(std::shared_ptr<Queue> queue) : mQueue(std::move(queue)) {}

BarLoop::~BarLoop() { mQueue->close(); }

bool BarLoop::open() {
  mDisplay = x11::openDisplay();
  return mDisplay != nullptr;
}

void BarLoop::watch(unsigned long window, EventHandler handler) { mHandlers[window] = std::move(handler); }

void BarLoop::unwatch(unsigned long window) { mHandlers.erase(window); }

void BarLoop::setTimer(unsigned long window, int id, int periodMs, std::function<void()> tick) {
  // Periods of 0 or less become 1 ms, so the timer never fires on every loop pass.
  const std::chrono::milliseconds period(std::max(periodMs, 1));
  mTimers[{window, id}] = Timer{period, std::chrono::steady_clock::now() + period, std::move(tick)};
}

void BarLoop::killTimer(unsigned long window, int id) { mTimers.erase({window, id}); }

void BarLoop::runDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::function<void()>> due;
  for (auto& entry : mTimers) {
    if (entry.second.due > now) continue;
    // Rescheduled from now, not from the old due time, so a late loop fires no catch-up ticks:
    // with period 100 and due at 1000, a run at 1250 sets the next due to 1350.
    entry.second.due = now + entry.second.period;
    due.push_back(entry.second.tick);
  }
  // Run after the walk: a tick may set or kill timers.
  for (auto& tick : due) tick();
}

int BarLoop::pollTimeoutMs() const {
  // A timeout of -1 makes poll wait with no limit.
  if (mTimers.empty()) return -1;
  const auto now = std::chrono::steady_clock::now();
  auto next = mTimers.begin()->second.due;
  for (const auto& entry : mTimers) next = std::min(next, entry.second.due);
  if (next <= now) return 0;
  // Rounded up so poll does not wake just before the due time and spin: 2.3 ms left gives 3.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void BarLoop::run() {
  Display* display = mDisplay.get();
  if (!display) return;
  while (!mQuit) {
    std::deque<std::function<void()>> tasks;
    if (mQueue->takeAll(tasks)) {
      for (auto& task : tasks) {
        task();
        // When a task calls quit, the tasks after it are destroyed unrun with the local deque.
        if (mQuit) break;
      }
      // Loops back, so every queued task runs before any X event or timer.
      continue;
    }
    // Only one event per pass, so tasks posted meanwhile are taken before the next event.
    if (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const auto handler = mHandlers.find(event.xany.window);
      if (handler != mHandlers.end()) {
        // A copy: the handler may unwatch its own window.
        const EventHandler call = handler->second;
        call(event);
      }
      continue;
    }
    runDueTimers();
    if (mQuit) break;
    // Sends what handlers and timers drew before the thread sleeps.
    XFlush(display);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {mQueue->mFd, POLLIN, 0}};
    // Any return, whether a timeout, a wake-up or an interruption, just loops back and rechecks
    // everything.
    const int ready = ::poll(fds, 2, pollTimeoutMs());
    // Ends only on hangup or error without readable data; with POLLIN still set, XPending consumes
    // what remains first.
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
      return;  // the server went away
    }
  }
}

}  // namespace DXQ
