#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// One SDK thread running timed tasks in due order (tasks due at the same time run in the order
// they were posted). Everything a core tells its sinks runs here, so a core's events come from
// one producer thread.
// post() from any thread; the destructor stops the thread, drops tasks not yet run and joins.
// Tasks run without any lock held.
class SimScheduler {
 public:
  using Task = std::function<void()>;

  SimScheduler();
  ~SimScheduler();
  SimScheduler(const SimScheduler&) = delete;
  SimScheduler& operator=(const SimScheduler&) = delete;

  void post(std::chrono::milliseconds delay, Task task);
  // Stops the thread and joins it; tasks not yet run are dropped, later posts ignored.
  // Idempotent; never call it from a task.
  void stop();

 private:
  void run();

  using Key = std::pair<std::chrono::steady_clock::time_point, uint64_t>;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::map<Key, Task> mTasks;  // guarded by mMutex
  uint64_t mNextSeq = 0;       // guarded by mMutex
  bool mStopping = false;      // guarded by mMutex
  std::thread mThread;
};
