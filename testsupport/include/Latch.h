#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tltest {

// A one-way gate: threads wait at it until a test opens it. Thread: any.
class Latch {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = true;
    mSignal.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mSignal.wait(lock, [this] { return mOpen; });
  }
  // Whether it opened within `limit`: a test waits for a thread's news this way, bounded.
  [[nodiscard]] bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mSignal.wait_for(lock, limit, [this] { return mOpen; });
  }
  bool isOpen() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mSignal;
  bool mOpen = false;  // guarded by mMutex
};

}  // namespace tltest
