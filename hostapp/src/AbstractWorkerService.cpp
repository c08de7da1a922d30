#include "AbstractWorkerService.h"

#include "TLLogger.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace {
constexpr const char* kCategory = "worker";
}

AbstractWorkerService::AbstractWorkerService(std::string name) : mName(std::move(name)) {
  TL_DEBUG_LOG(kCategory, "");
}

AbstractWorkerService::~AbstractWorkerService() {
  TL_DEBUG_LOG(kCategory, mName);
  for (TLThreadSlot<>::Bounded& worker : mWorkers.takeAll()) {
    if (worker.isCurrent()) {
      // A thread cannot join itself, and one left running would outlive the object it runs on.
      TL_FATAL_LOG(kCategory, mName << " destroyed on its own worker thread");
      std::terminate();
    }
    worker.join();
  }
}

std::string AbstractWorkerService::getName() { return mName; }

void AbstractWorkerService::start() {
  TL_DEBUG_LOG(kCategory, mName);
  std::lock_guard<std::mutex> lock(mServiceLock);
  if (!mRunning) {
    mRunning = true;
    return;
  }
  TL_WARN_LOG(kCategory, mName << "Service already started");
}

void AbstractWorkerService::stop() {
  TL_INFO_LOG(kCategory, "Service stopping: " << mName);
  TLThreadSlot<>::Bounded worker;
  {
    std::lock_guard<std::mutex> lock(mServiceLock);
    TL_DEBUG_LOG(kCategory, "Joining the thread: " << mName);
    mRunning = false;
    worker = mWorkers.release();
  }
  if (!worker.joinable()) return;
  // Waited for without the service lock: a worker that calls start() or stop() would otherwise
  // wait for the lock while we wait for it.
  // On the worker itself the wait gives up at once: waiting for ourselves would never end; the
  // destructor takes care of this thread.
  if (mWorkers.finish(std::move(worker), std::chrono::milliseconds(kJoinTimeoutMs))) {
    TL_DEBUG_LOG(kCategory, "Joined the thread");
  } else {
    TL_WARN_LOG(kCategory, "Couldn't join the thread in 3 seconds: " << mName);
  }
}

void AbstractWorkerService::run(bool inNewThread) {
  TL_DEBUG_LOG(kCategory, "AbstractWorkerService run: " << mName);
  if (!inNewThread) {
    doWork();
    return;
  }
  TLThreadSlot<>::Bounded previous;
  bool started = false;
  {
    // Started under the lock, so that whatever the worker does (even a stop()) finds its own
    // thread recorded.
    std::lock_guard<std::mutex> lock(mServiceLock);
    previous = mWorkers.release();
    started = mWorkers.start([this] { workerBody(); });
  }
  // A worker started by an earlier run() must not be left running unseen.
  mWorkers.finish(std::move(previous), std::chrono::milliseconds(kJoinTimeoutMs));
  if (!started) {
    // The caller learns that no worker runs, as from a thread that could not be made.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            mName + " worker thread");
  }
}

void AbstractWorkerService::workerBody() {
  // Nothing must escape a thread boundary: an exception here would end the whole program.
  try {
    doWork();
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, mName << " worker ended by an exception: " << e.what());
  } catch (...) {
    TL_ERROR_LOG(kCategory, mName << " worker ended by an unknown exception");
  }
}
