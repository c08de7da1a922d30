#include "TLBoundedThread.h"

#include <vector>

namespace {

// Threads that outlived their owner's wait. They run code of this library, so they are joined
// when the library's static objects end, however long that takes. Each library that links this
// code has a list of its own, as each has its own code to protect.
class LateJoins {
 public:
  static LateJoins& instance() {
    static LateJoins joins;
    return joins;
  }
  void adopt(std::function<void()> join) {
    std::lock_guard<std::mutex> lock(mMutex);
    mJoins.push_back(std::move(join));
  }
  ~LateJoins() {
    for (std::function<void()>& join : mJoins) join();
  }

 private:
  LateJoins() = default;
  std::mutex mMutex;
  std::vector<std::function<void()>> mJoins;  // guarded by mMutex
};

}  // namespace

void TLBoundedThreadBase::End::begin() {
  std::lock_guard<std::mutex> lock(mMutex);
  mId = std::this_thread::get_id();
}

void TLBoundedThreadBase::End::markEnded() {
  std::lock_guard<std::mutex> lock(mMutex);
  mEnded = true;
  mEndedSignal.notify_all();
}

bool TLBoundedThreadBase::End::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mEndedSignal.wait_for(lock, limit, [this] { return mEnded; });
}

bool TLBoundedThreadBase::End::isCurrent() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mId == std::this_thread::get_id();
}

void TLBoundedThreadBase::prepareLibraryEnd() { LateJoins::instance(); }

void TLBoundedThreadBase::joinAtLibraryEnd(std::function<void()> join) { LateJoins::instance().adopt(std::move(join)); }
