#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "UniqueFd.h"

namespace tlx11 {

class EventLoop;

// The side of an EventLoop that other threads reach: work posted to the loop's thread, and the
// request that the loop end. A descriptor becomes readable whenever either comes, so the loop can
// sleep on it together with its X connection. Made before its loop (so that work can be posted
// before the loop runs) and shared with whoever posts.
//
// Thread: post(), call() and stop() from any thread; the rest is the serving loop's.
class LoopQueue {
 public:
  LoopQueue();
  ~LoopQueue();
  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;

  // False when no descriptor could be made: such a queue takes nothing and its loop never runs.
  bool valid() const { return mFd.valid(); }
  // Runs `task` on the loop's thread, after what was posted before it. False when the task was
  // dropped: the queue is stopped (as it is once its loop has ended) or not valid. A task taken
  // but not run when the loop ends is dropped unrun too, like a message to a window that is gone.
  bool post(std::function<void()> task);
  // Runs `work` on the loop's thread and waits at most `limit` for its answer. Nothing when the
  // caller is the loop's own thread (it would wait for itself), when the task is refused or
  // dropped unrun, or when no answer came within `limit`; `work` may then still run later, its
  // answer unread.
  template <class T>
  [[nodiscard]] std::optional<T> call(std::function<T()> work, std::chrono::milliseconds limit);
  // Ends the loop before it serves anything more, however many X events wait: drops what waits
  // and refuses every later post. The loop's destruction stops its queue.
  void stop();
  bool stopped() const;

 private:
  friend class EventLoop;
  // The serving loop: moves every waiting task into `into` and re-arms the descriptor.
  bool takeAll(std::deque<std::function<void()>>& into);
  int fd() const { return mFd.get(); }
  bool onServingThread() const;

  const tl::platform::UniqueFd mFd;  // an eventfd, readable while tasks or a stop wait
  mutable std::mutex mMutex;
  std::deque<std::function<void()>> mTasks;  // guarded by mMutex
  // guarded by mMutex: the thread that took tasks last, the serving loop's (its first step takes)
  std::thread::id mServingThread;
  // Written under mMutex; the loop reads it without the lock before each task and X event, so a
  // stop is seen before the next one is served.
  std::atomic<bool> mStopped{false};
};

template <class T>
std::optional<T> LoopQueue::call(std::function<T()> work, std::chrono::milliseconds limit) {
  if (onServingThread()) return std::nullopt;
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  // The task holds the only promise: a task dropped unrun breaks it, and the wait ends at once.
  if (!post([promise = std::move(promise), work = std::move(work)] { promise->set_value(work()); })) {
    return std::nullopt;
  }
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace tlx11
