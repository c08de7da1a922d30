#include "AbstractWorkerService.h"

#include "TestEnvironment.h"
#include "ThreadStartSeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A worker whose doWork blocks until released; each run of it is counted.
class BlockingService : public AbstractWorkerService {
 public:
  BlockingService() : AbstractWorkerService("Blocking") {}
  // A derived service ends its work before its own members go (the base's contract).
  ~BlockingService() override {
    release();
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [&] { return mFinished == mWorkerIds.size(); });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mCondition.notify_all();
  }
  // The threads of the first `count` runs of doWork, once that many have begun.
  std::vector<std::thread::id> workerIds(std::size_t count = 1) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [&] { return mWorkerIds.size() >= count; });
    return mWorkerIds;
  }
  std::thread::id workerId() { return workerIds().front(); }
  std::size_t begun() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWorkerIds.size();
  }
  std::size_t finished() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFinished;
  }

 protected:
  void doWork() override {
    std::unique_lock<std::mutex> lock(mMutex);
    mWorkerIds.push_back(std::this_thread::get_id());
    mCondition.notify_all();
    mCondition.wait(lock, [&] { return mReleased; });
    ++mFinished;
    mCondition.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::vector<std::thread::id> mWorkerIds;  // guarded by mMutex: one per run of doWork, in order
  std::size_t mFinished = 0;                // guarded by mMutex
  bool mReleased = false;                   // guarded by mMutex
};

// Fails if stop() waits for ever on a stuck worker, or if the destructor lets the worker run on
// past the object's end.
TEST(AbstractWorkerServiceTest, StopGivesUpOnAStuckWorkerAndDestructorJoins) {
  tltest::dataHome();
  auto service = std::make_unique<BlockingService>();
  service->start();
  service->run(true);
  EXPECT_NE(service->workerId(), std::this_thread::get_id());
  service->stop();  // returns although the worker is still blocked
  EXPECT_EQ(service->finished(), 0u);
  service.reset();  // ends the work and joins; TSan/ASan would flag a worker outliving the object
}

// Fails if run(false) starts a thread, or if a second start() changes the state instead of
// saying that the service runs already.
TEST(AbstractWorkerServiceTest, RunsOnCallerAndStartTwiceKeepsRunning) {
  tltest::dataHome();
  BlockingService service;
  service.start();
  const std::size_t logStart = tltest::readLog(tltest::openLogPath()).size();
  service.start();
  EXPECT_NE(tltest::readLog(tltest::openLogPath()).find("Service already started", logStart), std::string::npos);
  service.release();
  service.run(false);
  EXPECT_EQ(service.workerId(), std::this_thread::get_id());
  EXPECT_EQ(service.finished(), 1u);
  service.stop();
  service.stop();
  // Stopped: the next start is a first one again.
  const std::size_t restart = tltest::readLog(tltest::openLogPath()).size();
  service.start();
  EXPECT_EQ(tltest::readLog(tltest::openLogPath()).find("Service already started", restart), std::string::npos);
  service.stop();
}

// Fails if a second run(true) waits for ever for a first worker that is stuck (the caller, the
// host's main thread, would hang), or gives up on it without starting its own worker.
TEST(AbstractWorkerServiceTest, SecondRunStartsItsWorkerPastAStuckFirstOne) {
  tltest::dataHome();
  BlockingService service;
  service.start();
  service.run(true);
  service.workerIds(1);
  service.run(true);  // the first worker is released only after this returns
  const std::vector<std::thread::id> ids = service.workerIds(2);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(service.finished(), 0u);
  service.release();
  service.stop();
}  // the destructor joins whichever worker is still finishing

// Fails if run(true) returns as if a worker ran when the system refused its thread (the owner
// would wait for work that never happens), or if the refusal keeps a later run from starting one.
TEST(AbstractWorkerServiceTest, AThreadThatCannotStartIsReported) {
  tltest::dataHome();
  BlockingService service;
  service.start();
  {
    threadstartseam::RefuseThreadsHere refused;
    EXPECT_THROW(service.run(true), std::system_error);
  }
  EXPECT_EQ(service.begun(), 0u);
  service.release();
  service.run(true);
  EXPECT_NE(service.workerId(), std::this_thread::get_id());
  service.stop();
}

// A service whose work releases its only owner, so that it is destroyed on its own worker.
class SelfReleasingService : public AbstractWorkerService {
 public:
  SelfReleasingService() : AbstractWorkerService("SelfReleasing") {}
  std::shared_ptr<SelfReleasingService> mSelf;

 protected:
  void doWork() override { mSelf.reset(); }
};

// Fails if a service destroyed on its own worker thread lets that thread run on unowned (and
// unjoined) instead of stopping the program at the broken promise.
TEST(AbstractWorkerServiceDeathTest, DestroyedOnItsOwnWorkerEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        tltest::dataHome();
        auto service = std::make_shared<SelfReleasingService>();
        service->mSelf = service;
        SelfReleasingService* raw = service.get();
        service.reset();
        raw->run(true);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::exit(0);
      },
      "");
}

}  // namespace
