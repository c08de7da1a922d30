#pragma once

#include "NPApi.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace tlbrowser {

// The browser's main thread: a queue of tasks that any thread may add and the timers of the page
// and of the plug-ins, both run by run() in turn. Work belongs to an instance (its NPP) or to none
// (null); work of an instance that is not admitted, or no longer, is dropped, as browsers drop
// async calls of a destroyed instance. Every member but post() runs on the main thread.
class MainLoop {
 public:
  using Clock = std::chrono::steady_clock;

  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Any thread: runs `task` on the main thread unless `npp` is dropped first (null: no instance).
  void post(NPP npp, std::function<void()> task);
  // A timer id (never 0); `fn` runs once after `intervalMs`, or every `intervalMs` when `repeat`.
  uint32_t scheduleTimer(NPP npp, uint32_t intervalMs, bool repeat, std::function<void()> fn);
  void cancelTimer(uint32_t id);

  // From now on the work of `npp` runs.
  void admit(NPP npp);
  // The instance goes: its timers and its queued tasks are dropped at once, and so is any work
  // it is given later.
  void drop(NPP npp);

  // Runs tasks and due timers until `stopped` says so or `deadline` passes; `afterEach` runs after
  // every task and every timer (and once per round), and `stopped` is asked before each.
  void run(Clock::time_point deadline, const std::function<bool()>& stopped,
           const std::function<void()>& afterEach);

 private:
  struct Task {
    NPP npp;
    std::function<void()> fn;
  };
  struct Timer {
    uint32_t id;
    NPP npp;
    Clock::time_point due;
    uint32_t intervalMs;
    bool repeat;
    std::function<void()> fn;
  };

  bool isAdmitted(NPP npp);
  // Runs the timer due first, if one is due.
  bool runOneTimer();

  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<Task> mTasks;  // guarded by mMutex
  std::set<NPP> mAdmitted;  // guarded by mMutex

  std::vector<Timer> mTimers;
  uint32_t mNextTimerId = 1;
};

}  // namespace tlbrowser
