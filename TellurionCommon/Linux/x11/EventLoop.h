#pragma once

#include "LoopQueue.h"
#include "XConnection.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace tlx11 {

// The loop of a thread that serves X windows: its own X connection, the work and the stop
// request that other threads send through its LoopQueue, and timers. It sleeps in poll() on the
// connection's descriptor and the queue's, and serves, in this order of precedence: a stop or a
// quit (nothing more is served), the posted tasks, then the X events one at a time, then the due
// timers.
//
// Thread: one thread at a time opens, sets up, runs and destroys it; a loop opened on one thread
// may be handed to another that runs it when the hand-over orders the two (a thread's start
// does). Only the queue is shared. Handlers and timers run on the running thread and may use the
// connection, set or kill timers and quit; the event handler must not replace itself.
class EventLoop {
 public:
  using EventHandler = std::function<void(const XEvent&)>;

  explicit EventLoop(std::shared_ptr<LoopQueue> queue = std::make_shared<LoopQueue>());
  // Stops the queue, then closes the connection; a connection whose server went away is left
  // unclosed (Xlib cannot close it safely).
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Opens the connection with that error policy (tlx11::connect). When the policy survives a lost
  // server (a loss report or flag), the loop's own flag takes the place of `policy.lost`: losing
  // the server then ends the loop and lost() becomes true. False without a display.
  [[nodiscard]] bool open(const Policy& policy = {});
  // Null until open() succeeds.
  Display* display() const { return mDisplay.get(); }
  const std::shared_ptr<LoopQueue>& queue() const { return mQueue; }
  // Whether the server went away (only for a policy that survives that).
  bool lost() const { return mLost; }

  // Every X event of the connection goes to `handler`.
  void setEventHandler(EventHandler handler) { mHandler = std::move(handler); }
  // `tick` every period from now on, replacing the timer of that id; a period restarts fresh at
  // each setTimer.
  void setTimer(int id, std::chrono::milliseconds period, std::function<void()> tick);
  void killTimer(int id);
  void killAllTimers();

  // Serves until quit(), a stop of the queue, or the loss of the server; at once without a
  // connection or a valid queue.
  void run();
  // Ends run() once the handler, task or tick that calls it returns.
  void quit() { mQuit = true; }

 private:
  struct Timer {
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point due;
    std::function<void()> tick;
  };
  bool ended() const;
  // Runs the tasks waiting in the queue; false when there were none.
  bool runTasks();
  // False when no timer was due.
  bool runDueTimers();
  int pollTimeoutMs() const;

  Connection mDisplay{nullptr, &XCloseDisplay};
  std::shared_ptr<LoopQueue> mQueue;
  EventHandler mHandler;
  std::map<int, Timer> mTimers;
  bool mQuit = false;
  bool mLost = false;  // set by the connection's loss report, on the thread whose call found it
};

}  // namespace tlx11
