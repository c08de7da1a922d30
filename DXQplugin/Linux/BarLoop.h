#pragma once

#include "X11Common.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

union _XEvent;

namespace DXQ {

// The message loop of the sharing bar's thread: its own X connection, a queue of tasks that other
// threads post, timers, and the X events of the windows it serves.
//
// Thread: constructed, run and destroyed on the one thread it serves; only the Queue is shared.
class BarLoop {
 public:
  // Tasks for the loop's thread, posted from any thread. A task posted after the loop has ended
  // (or to a loop that never ran) is dropped unrun: as for a message to a window that is gone.
  class Queue {
   public:
    Queue();
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    // False when the task was dropped.
    bool post(std::function<void()> task);
    // Drops what waits and refuses every later post.
    void close();

   private:
    friend class BarLoop;
    bool takeAll(std::deque<std::function<void()>>& into);
    int mFd = -1;  // an eventfd, readable while tasks wait
    std::mutex mMutex;
    std::deque<std::function<void()>> mTasks;  // guarded by mMutex
    bool mClosed = false;                      // guarded by mMutex
  };

  using EventHandler = std::function<void(const _XEvent&)>;

  explicit BarLoop(std::shared_ptr<Queue> queue);
  // Closes the queue: nothing posted later runs.
  ~BarLoop();
  BarLoop(const BarLoop&) = delete;
  BarLoop& operator=(const BarLoop&) = delete;

  // Opens the thread's display connection; false without a display.
  [[nodiscard]] bool open();
  Display* display() const { return mDisplay.get(); }
  // For the windows of this thread to hand to other threads.
  std::shared_ptr<Queue> queue() const { return mQueue; }

  // X events of `window` go to `handler` until unwatch.
  void watch(unsigned long window, EventHandler handler);
  void unwatch(unsigned long window);
  // `tick` every periodMs from now on (replacing a timer of the same window and id); a period
  // restarts fresh at each setTimer.
  void setTimer(unsigned long window, int id, int periodMs, std::function<void()> tick);
  void killTimer(unsigned long window, int id);

  // Serves tasks, timers and events until quit() (or the server is lost).
  void run();
  void quit() { mQuit = true; }

 private:
  struct Timer {
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point due;
    std::function<void()> tick;
  };
  void runDueTimers();
  int pollTimeoutMs() const;

  std::shared_ptr<Queue> mQueue;
  x11::DisplayHandle mDisplay{nullptr, &XCloseDisplay};
  std::map<unsigned long, EventHandler> mHandlers;
  std::map<std::pair<unsigned long, int>, Timer> mTimers;
  bool mQuit = false;
};

}  // namespace DXQ
