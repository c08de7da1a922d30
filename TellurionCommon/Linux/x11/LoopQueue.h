#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace tlx11 {

class EventLoop;

// The side of an EventLoop that other threads reach: work posted to the loop's thread, and the
// request that the loop end. A descriptor becomes readable whenever either comes, so the loop can
// sleep on it together with its X connection. Made before its loop (so that work can be posted
// before the loop runs) and shared with whoever posts.
//
// Thread: post() and stop() from any thread; the rest is the serving loop's.
class LoopQueue {
 public:
  LoopQueue();
  ~LoopQueue();
  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;

  // False when no descriptor could be made: such a queue takes nothing and its loop never runs.
  bool valid() const { return mFd >= 0; }
  // Runs `task` on the loop's thread, after what was posted before it. False when the task was
  // dropped: the queue is stopped (as it is once its loop has ended) or not valid. A task taken
  // but not run when the loop ends is dropped unrun too, like a message to a window that is gone.
  bool post(std::function<void()> task);
  // Ends the loop before it serves anything more, however many X events wait: drops what waits
  // and refuses every later post. The loop's destruction stops its queue.
  void stop();
  bool stopped() const;

 private:
  friend class EventLoop;
  // The serving loop: moves every waiting task into `into` and re-arms the descriptor.
  bool takeAll(std::deque<std::function<void()>>& into);
  int fd() const { return mFd; }

  const int mFd;  // an eventfd, readable while tasks or a stop wait
  std::mutex mMutex;
  std::deque<std::function<void()>> mTasks;  // guarded by mMutex
  // Written under mMutex; the loop reads it without the lock before each task and X event, so a
  // stop is seen before the next one is served.
  std::atomic<bool> mStopped{false};
};

}  // namespace tlx11
