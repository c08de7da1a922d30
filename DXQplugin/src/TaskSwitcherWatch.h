#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace DXQ {

// Watches the screen for the system's task switcher: a top-level window named exactly "Task
// Switcher" or "Flip 3D" is recorded from when it is mapped until it is unmapped or destroyed,
// and the shared flag is true while one is recorded; one mapped already when the watch starts is
// recorded by the start itself. The watch listens before startTaskSwitcherWatch() returns, then
// serves its own display connection on a thread of its own; the flag is shared so that its
// readers may outlive the watch.
// The destructor ends and joins the thread, waiting at most the stop limit given at the start.
class TaskSwitcherWatch {
 public:
  virtual ~TaskSwitcherWatch() = default;
};

// Never null; without a display nothing is ever recorded.
std::unique_ptr<TaskSwitcherWatch> startTaskSwitcherWatch(std::shared_ptr<std::atomic<bool>> shown,
                                                          std::chrono::milliseconds stopLimit);

}  // namespace DXQ
