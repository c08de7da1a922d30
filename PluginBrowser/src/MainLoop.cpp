/*
 * Runs the browser's main-thread loop. A mutex-guarded task queue that any thread can feed is
 * combined with timers that only the main thread touches. admit and drop decide which NPPs' work
 * is kept; drop purges that NPP's timers and queued tasks at once. run() takes the whole queue,
 * runs each task whose NPP is still admitted, then every due timer. It then sleeps until the next
 * timer, the deadline or a new task.
 */
#include "MainLoop.h"

#include <algorithm>

namespace tlbrowser {

void MainLoop::post(NPP npp, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Tasks with a null NPP are always accepted.
    if (npp != nullptr && mAdmitted.count(npp) == 0) return;
    mTasks.push_back(Task{npp, std::move(task)});
  }
  mWake.notify_one();
}

uint32_t MainLoop::scheduleTimer(NPP npp, uint32_t intervalMs, bool repeat,
                                 std::function<void()> fn) {
  uint32_t id = mNextTimerId++;
  mTimers.push_back(Timer{id, npp, Clock::now() + std::chrono::milliseconds(intervalMs),
                          intervalMs, repeat, std::move(fn)});
  return id;
}

void MainLoop::cancelTimer(uint32_t id) {
  mTimers.erase(std::remove_if(mTimers.begin(), mTimers.end(),
                               [id](const Timer& t) { return t.id == id; }),
                mTimers.end());
}

void MainLoop::admit(NPP npp) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAdmitted.insert(npp);
}

void MainLoop::drop(NPP npp) {
  mTimers.erase(std::remove_if(mTimers.begin(), mTimers.end(),
                               [npp](const Timer& t) { return t.npp == npp; }),
                mTimers.end());
  std::lock_guard<std::mutex> lock(mMutex);
  mAdmitted.erase(npp);
  mTasks.erase(std::remove_if(mTasks.begin(), mTasks.end(),
                              [npp](const Task& t) { return t.npp == npp; }),
               mTasks.end());
}

bool MainLoop::isAdmitted(NPP npp) {
  std::lock_guard<std::mutex> lock(mMutex);
  return npp == nullptr || mAdmitted.count(npp) != 0;
}

bool MainLoop::runOneTimer() {
  auto now = Clock::now();
  auto due = std::min_element(mTimers.begin(), mTimers.end(),
                              [](const Timer& a, const Timer& b) { return a.due < b.due; });
  if (due == mTimers.end() || due->due > now) return false;
  // The callback is copied first: erasing the timer would destroy it, and the callback may add or
  // cancel timers, which invalidates the iterator.
  std::function<void()> fn = due->fn;
  if (due->repeat) {
    // Rescheduled from now, not from the old due time, so a late timer does not fire in a burst to
    // catch up.
    due->due = now + std::chrono::milliseconds(due->intervalMs);
  } else {
    mTimers.erase(due);
  }
  fn();
  return true;
}

void MainLoop::run(Clock::time_point deadline, const std::function<bool()>& stopped,
                   const std::function<void()>& afterEach) {
  while (!stopped()) {
    std::deque<Task> batch;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // The whole queue is swapped out, so tasks posted during this batch wait for the next round,
      // and no task runs with the lock held.
      batch.swap(mTasks);
    }
    for (Task& task : batch) {
      if (stopped()) break;
      // A task of an instance dropped meanwhile (even by an earlier task of this batch) is
      // dropped here.
      if (isAdmitted(task.npp)) task.fn();
      afterEach();
    }
    while (!stopped() && runOneTimer()) afterEach();
    afterEach();
    if (stopped()) break;
    auto now = Clock::now();
    if (now >= deadline) break;
    auto wakeAt = deadline;
    // Sleeps until the earliest timer or the deadline. The predicate returns at once if tasks are
    // already queued.
    for (const Timer& timer : mTimers) wakeAt = std::min(wakeAt, timer.due);
    std::unique_lock<std::mutex> lock(mMutex);
    mWake.wait_until(lock, wakeAt, [this]() { return !mTasks.empty(); });
  }
}

}  // namespace tlbrowser
