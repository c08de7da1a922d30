#include "TLThreadPool.h"

#include "PlatformInfo.h"
#include "TLLogger.h"
#include "ThreadSignalStack.h"

#include <future>
#include <sstream>

namespace {
constexpr const char* kCategory = "worker";

// The system thread id, in hexadecimal without a prefix, as the pool's lines name a thread.
std::string threadIdText(const std::thread& thread, uint64_t systemId) {
  if (!thread.joinable()) return "{Not-any-thread}";
  std::ostringstream text;
  text << std::hex << systemId;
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
    // Only the thread itself can read its system id; it hands it over before it runs anything.
    std::promise<uint64_t> systemId;
    std::future<uint64_t> reported = systemId.get_future();
    mThreads.push_back(tl::platform::startThread<std::thread>([worker, systemId = std::move(systemId)]() mutable {
      systemId.set_value(tl::platform::currentThreadId());
      worker();
    }));
    mThreadIds.push_back(reported.get());
  }
}

TLThreadPool::~TLThreadPool() {
  TL_DEBUG_LOG(kCategory, "Destroying thread pool , calling join");
  mService.stop();
  TL_DEBUG_LOG(kCategory, "After service stop");
  for (std::size_t i = 0; i < mThreads.size(); ++i) {
    std::thread& thread = mThreads[i];
    TL_DEBUG_LOG(kCategory, "Joining thread " << i << ", " << threadIdText(thread, mThreadIds[i]));
    if (thread.joinable()) {
      thread.join();
    } else {
      TL_DEBUG_LOG(kCategory, "Thread not joinable: " << threadIdText(thread, mThreadIds[i]));
    }
  }
  TL_DEBUG_LOG(kCategory, "Destroyed thread pool after join");
  mWork.reset();
}

void TLThreadPool::post(std::function<void()> task) {
  boost::asio::post(mService, std::move(task));
}
