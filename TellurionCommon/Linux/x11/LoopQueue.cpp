#include "LoopQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace tlx11 {
namespace {
void wake(int fd) {
  const uint64_t one = 1;
  // Only a full counter fails, which cannot happen here; the loop takes everything that waits at
  // each wake-up anyway.
  [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}
}  // namespace

LoopQueue::LoopQueue() : mFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopQueue::~LoopQueue() = default;

bool LoopQueue::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Relaxed: stop() writes the flag under this lock, which orders the two.
    if (!mFd.valid() || mStopped.load(std::memory_order_relaxed)) return false;
    mTasks.push_back(std::move(task));
  }
  wake(mFd.get());
  return true;
}

void LoopQueue::stop() {
  // Destroyed after the lock is released: a dropped task's captures may take locks of their own.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped.store(true);
    dropped.swap(mTasks);
  }
  if (mFd.valid()) wake(mFd.get());
}

bool LoopQueue::stopped() const { return mStopped.load(); }

bool LoopQueue::takeAll(std::deque<std::function<void()>>& into) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Reset the counter under the lock, so a post racing with us sets it again afterwards. A stop
  // leaves it reset too: the loop checks stopped() before it sleeps.
  uint64_t count = 0;
  [[maybe_unused]] ssize_t got = ::read(mFd.get(), &count, sizeof count);
  into.swap(mTasks);
  mServingThread = std::this_thread::get_id();
  return !into.empty();
}

bool LoopQueue::onServingThread() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mServingThread == std::this_thread::get_id();
}

}  // namespace tlx11
