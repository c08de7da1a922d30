#pragma once

#include "IService.h"
#include "TLThreadSlot.h"

#include <mutex>
#include <string>

// The common shape of the host's long-lived services: start() and stop() mark the service
// running or stopped, and run() executes doWork() either on the caller's thread or on a thread of
// the service's own.
//
// start() and stop() are serialised by the service lock and may be called from any thread; stop()
// waits for the worker without it.
// stop() does not interrupt doWork(): a derived service ends its work by its own means first and
// relies on stop() only for the bounded wait of kJoinTimeout. A worker that outlives that wait is
// joined by the destructor, so doWork() never runs on a destroyed object; a derived service must
// therefore have ended its work before its own destructor finishes.
//
// The service owns every thread it starts and joins each one: run(true) waits for the worker of an
// earlier run(true) as stop() does, and the destructor joins every worker still finishing. The
// service must therefore not be
// destroyed on its own worker thread (doWork() must never release the service's last owner):
// that thread could not be joined, and the program ends there as on any broken promise.
class AbstractWorkerService : public IService {
 public:
  // How long stop() waits for the worker thread: long enough for an event loop to wind down,
  // short enough that a stuck worker cannot hold up the program's shutdown.
  static constexpr int kJoinTimeoutMs = 3000;

  explicit AbstractWorkerService(std::string name);
  virtual ~AbstractWorkerService();

  AbstractWorkerService(const AbstractWorkerService&) = delete;
  AbstractWorkerService& operator=(const AbstractWorkerService&) = delete;

  std::string getName() override;
  void start() override;
  void stop() override;

  // Runs doWork() on this thread (returns when it returns) or on a new thread (returns at once).
  void run(bool inNewThread);

 protected:
  virtual void doWork() = 0;

 private:
  void workerBody();

  bool mRunning = false;  // guarded by mServiceLock
  const std::string mName;
  std::mutex mServiceLock;
  TLThreadSlot<> mWorkers;  // starts and stops under mServiceLock
};
