#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace DXQ {

// A thread that its owner ends and joins, waiting a bounded time. The owner first tells the body
// to end (its own way), then calls join. A body still running past the limit is left to end alone
// and is joined when the library ends: it must hold shared ownership of everything it touches.
//
// Thread: one owner thread starts, joins and destroys it.
class BoundedThread {
 public:
  BoundedThread() = default;
  // Joins as join() does.
  ~BoundedThread();
  BoundedThread(const BoundedThread&) = delete;
  BoundedThread& operator=(const BoundedThread&) = delete;

  // Runs `body` on a new thread; false (and nothing runs) when no thread can be made.
  [[nodiscard]] bool start(std::function<void()> body, std::chrono::milliseconds limit);
  // Waits up to the limit for the body to return and joins the thread then; otherwise hands it
  // to the joins at the library's end. True when the thread was joined or none was running.
  bool join();

 private:
  std::thread mThread;
  std::future<void> mEnded;  // ready once the body has returned
  std::chrono::milliseconds mLimit{0};
};

}  // namespace DXQ
