#include "TLThreadPool.h"

#include "TLLogger.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

// Fails if tasks run out of order, in parallel, or on more than one thread.
TEST(TLThreadPoolTest, RunsTasksInOrderOnOneThread) {
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  bool overlapped = false;
  std::promise<void> done;
  {
    TLThreadPool pool;
    for (int i = 0; i < 200; ++i) {
      pool.post([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
        running.fetch_sub(1);
        if (i == 199) done.set_value();
      });
    }
    done.get_future().wait();
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  EXPECT_FALSE(overlapped);
}

// Fails if a throwing task ends the worker (or the process) instead of being logged.
TEST(TLThreadPoolTest, SurvivesAThrowingTask) {
  TLThreadPool pool;
  std::promise<int> after;
  pool.post([] { throw std::runtime_error("task failed on purpose"); });
  pool.post([] { throw 7; });
  pool.post([&] { after.set_value(42); });
  auto result = after.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 42);
}

// Fails if the destructor runs queued tasks or returns before the running one has finished.
TEST(TLThreadPoolTest, DestructionFinishesRunningTaskAndDropsQueued) {
  std::atomic<bool> firstFinished{false};
  std::atomic<bool> secondRan{false};
  std::promise<void> started;
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  auto pool = std::make_unique<TLThreadPool>();
  pool->post([&] {
    started.set_value();
    std::lock_guard<std::mutex> wait(gate);
    firstFinished = true;
  });
  pool->post([&] { secondRan = true; });
  started.get_future().wait();
  const std::size_t logStart = tltest::readLog(tltest::openLogPath()).size();
  std::thread destroyer([&] { pool.reset(); });
  // The destructor cannot finish while the first task waits on the gate; open it only once the
  // destructor has stopped the service, as its line says.
  const bool stopped = tltest::waitUntil([&] {
    return tltest::readLog(tltest::openLogPath()).find("After service stop", logStart) != std::string::npos;
  });
  hold.unlock();
  destroyer.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(firstFinished);
  EXPECT_FALSE(secondRan);
}

// Fails if the pool's lines name its thread by anything but the system thread id (in hexadecimal)
// that the thread's own log lines carry, e.g. by the address-like pthread_t.
TEST(TLThreadPoolTest, NamesItsThreadByTheSystemThreadId) {
  std::promise<long> taskThread;
  std::future<long> reported = taskThread.get_future();
  {
    TLThreadPool pool;
    pool.post([&] { taskThread.set_value(::syscall(SYS_gettid)); });
    reported.wait();
  }
  const long systemId = reported.get();
  std::string log = tltest::readLog(tltest::openLogPath());
  const std::string joining = "Joining thread 0, ";
  std::size_t at = log.rfind(joining);
  ASSERT_NE(at, std::string::npos);
  std::string named = log.substr(at + joining.size(), log.find('\n', at) - at - joining.size());
  std::ostringstream expected;
  expected << std::hex << systemId;
  EXPECT_EQ(named, expected.str());
  // The thread's own line carries the same id, in decimal.
  std::string decimal = std::to_string(systemId);
  if (decimal.size() < 6) decimal.insert(0, 6 - decimal.size(), ' ');
  EXPECT_NE(log.find("[" + decimal + "] [DEBUG] [  worker]\t[TLThreadPool.cpp:"), std::string::npos);
}
