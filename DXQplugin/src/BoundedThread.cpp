#include "BoundedThread.h"

#include <mutex>
#include <system_error>
#include <vector>

namespace DXQ {

namespace {

// Threads that outlived their owner's wait. They run code of this library, so they are joined
// when the library's static objects end (at unload or exit), however long that takes: a thread
// left running into an unloaded library would crash the browser.
class LateJoins {
 public:
  static LateJoins& instance() {
    static LateJoins joins;
    return joins;
  }
  void adopt(std::thread thread) {
    std::lock_guard<std::mutex> lock(mMutex);
    mThreads.push_back(std::move(thread));
  }
  ~LateJoins() {
    for (std::thread& thread : mThreads) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  LateJoins() = default;
  std::mutex mMutex;
  std::vector<std::thread> mThreads;
};

}  // namespace

BoundedThread::~BoundedThread() { join(); }

bool BoundedThread::start(std::function<void()> body, std::chrono::milliseconds limit) {
  // Made before any thread can need it, so it ends after every BoundedThread's owner.
  LateJoins::instance();
  std::promise<void> ended;
  std::future<void> future = ended.get_future();
  try {
    mThread = std::thread([body = std::move(body), ended = std::move(ended)]() mutable {
      body();
      ended.set_value();
    });
  } catch (const std::system_error&) {
    return false;
  }
  mEnded = std::move(future);
  mLimit = limit;
  return true;
}

bool BoundedThread::join() {
  if (!mThread.joinable()) return true;
  if (mEnded.wait_for(mLimit) == std::future_status::ready) {
    mThread.join();
    return true;
  }
  LateJoins::instance().adopt(std::move(mThread));
  return false;
}

}  // namespace DXQ
