#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TLThreadPool;

// The body of the pool's thread: runs the pool's service until it is stopped. A task that throws
// is logged at ERROR under "worker" and the loop goes on.
class TLWorker {
 public:
  explicit TLWorker(TLThreadPool& pool);
  void operator()();

 private:
  TLThreadPool& mPool;
};

// Runs posted tasks one at a time, in posting order, on one thread of its own.
// post() is safe from any thread and never waits. The destructor stops the service (queued tasks
// are dropped, a running one finishes) and joins the thread; it must not run on the pool's thread.
class TLThreadPool {
 public:
  explicit TLThreadPool(std::size_t threadCount = 1);
  virtual ~TLThreadPool();

  TLThreadPool(const TLThreadPool&) = delete;
  TLThreadPool& operator=(const TLThreadPool&) = delete;

  void post(std::function<void()> task);

 private:
  friend class TLWorker;
  std::vector<std::thread> mThreads;  // owned and joined by the destructor
  std::vector<uint64_t> mThreadIds;  // system id of each thread, in the order of mThreads
  boost::asio::io_context mService;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> mWork;
};
