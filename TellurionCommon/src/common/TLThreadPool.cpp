#include "TLThreadPool.h"

#include "TLLogger.h"

#include <iomanip>
#include <sstream>

#include <pthread.h>

namespace {
constexpr const char* kCategory = "worker";

std::string threadIdText(const std::thread& thread) {
  if (!thread.joinable()) return "{Not-any-thread}";
  std::ostringstream text;
  text << std::hex << static_cast<unsigned long long>(
                          const_cast<std::thread&>(thread).native_handle());
  return text.str();
}
}  // namespace

TLWorker::TLWorker(TLThreadPool& pool) : mPool(pool) {
  TL_DEBUG_LOG(kCategory, "TLWorker initialized");
}

void TLWorker::operator()() {
  TL_DEBUG_LOG(kCategory, "About to run the service");
  // run() returns early when a task throws; log it and go back to the queue, so one bad task
  // never takes the worker (or the process) down with it.
  for (;;) {
    try {
      mPool.mService.run();
      return;
    } catch (const std::exception& e) {
      TL_ERROR_LOG(kCategory, "Task failed: " << e.what());
    } catch (...) {
      TL_ERROR_LOG(kCategory, "Task failed with an unknown exception");
    }
  }
}

TLThreadPool::TLThreadPool(std::size_t threadCount)
    : mWork(std::make_unique<boost::asio::executor_work_guard<
                boost::asio::io_context::executor_type>>(mService.get_executor())) {
  TL_DEBUG_LOG(kCategory, "Creating thread pool with : " << threadCount);
  TLWorker worker(*this);
  for (std::size_t i = 0; i < threadCount; ++i) {
    mThreads.push_back(std::make_shared<std::thread>(worker));
  }
}

TLThreadPool::~TLThreadPool() {
  TL_DEBUG_LOG(kCategory, "Destroying thread pool , calling join");
  mService.stop();
  TL_DEBUG_LOG(kCategory, "After service stop");
  for (std::size_t i = 0; i < mThreads.size(); ++i) {
    std::thread& thread = *mThreads[i];
    TL_DEBUG_LOG(kCategory, "Joining thread " << i << ", " << threadIdText(thread));
    if (thread.joinable()) {
      thread.join();
    } else {
      TL_DEBUG_LOG(kCategory, "Thread not joinable: " << threadIdText(thread));
    }
  }
  TL_DEBUG_LOG(kCategory, "Destroyed thread pool after join");
  mWork.reset();
}

void TLThreadPool::post(std::function<void()> task) {
  boost::asio::post(mService, std::move(task));
}
