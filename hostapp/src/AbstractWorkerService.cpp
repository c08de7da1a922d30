#include "AbstractWorkerService.h"

#include "TLLogger.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

namespace {
constexpr const char* kCategory = "worker";
}

// One worker thread and the news that its work is over: std::thread has no timed join, so
// stop() waits for that news within its limit and joins only a thread that has finished.
struct AbstractWorkerService::Worker {
  std::mutex stateLock;
  std::condition_variable finishedSignal;
  bool finished = false;  // guarded by stateLock
  std::thread thread;

  void markFinished() {
    std::lock_guard<std::mutex> lock(stateLock);
    finished = true;
    finishedSignal.notify_all();
  }

  // Joins the thread if its work ends within `limit`; false (the thread still joinable) if not.
  bool tryJoinFor(std::chrono::milliseconds limit) {
    {
      std::unique_lock<std::mutex> lock(stateLock);
      if (!finishedSignal.wait_for(lock, limit, [this] { return finished; })) return false;
    }
    thread.join();
    return true;
  }
};

AbstractWorkerService::AbstractWorkerService(std::string name) : mName(std::move(name)) {
  TL_DEBUG_LOG(kCategory, "");
}

AbstractWorkerService::~AbstractWorkerService() {
  TL_DEBUG_LOG(kCategory, mName);
  std::unique_ptr<Worker> worker;
  {
    std::lock_guard<std::mutex> lock(mServiceLock);
    worker = std::move(mWorker);
  }
  if (!worker || !worker->thread.joinable()) return;
  if (worker->thread.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself, and one left running would outlive the object it runs on.
    TL_FATAL_LOG(kCategory, mName << " destroyed on its own worker thread");
    std::terminate();
  }
  worker->thread.join();
}

std::string AbstractWorkerService::getName() { return mName; }

bool AbstractWorkerService::isRunning() const {
  std::lock_guard<std::mutex> lock(mServiceLock);
  return mRunning;
}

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
  std::lock_guard<std::mutex> lock(mServiceLock);
  TL_DEBUG_LOG(kCategory, "Joining the thread: " << mName);
  mRunning = false;
  if (!mWorker || !mWorker->thread.joinable()) return;
  if (mWorker->thread.get_id() == std::this_thread::get_id()) {
    // Waiting for ourselves would never end; the destructor takes care of this thread.
    TL_WARN_LOG(kCategory, "Couldn't join the thread in 3 seconds: " << mName);
    return;
  }
  if (mWorker->tryJoinFor(std::chrono::milliseconds(kJoinTimeoutMs))) {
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
  std::unique_ptr<Worker> previous;
  {
    // Started under the lock, so that whatever the worker does (even a stop()) finds its own
    // thread recorded.
    std::lock_guard<std::mutex> lock(mServiceLock);
    auto worker = std::make_unique<Worker>();
    worker->thread = std::thread(&AbstractWorkerService::workerBody, this, std::ref(*worker));
    previous = std::exchange(mWorker, std::move(worker));
  }
  // A worker started by an earlier run() must not be left running unseen.
  if (previous && previous->thread.joinable()) previous->thread.join();
}

void AbstractWorkerService::workerBody(Worker& worker) {
  // Nothing must escape a thread boundary: an exception here would end the whole program.
  try {
    doWork();
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, mName << " worker ended by an exception: " << e.what());
  } catch (...) {
    TL_ERROR_LOG(kCategory, mName << " worker ended by an unknown exception");
  }
  worker.markFinished();
}
