#include "DSMailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

DSMailbox::DSMailbox() : mFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DSMailbox::~DSMailbox() {
  if (mFd >= 0) ::close(mFd);
}

void DSMailbox::post(const DSMessage& message) {
  if (mFd < 0) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueue.push_back(message);
  }
  const uint64_t one = 1;
  // The counter cannot overflow in practice; a failed write only delays the wake-up until the
  // next message, which the owner's loop tolerates because it drains the queue each time.
  [[maybe_unused]] ssize_t written = ::write(mFd, &one, sizeof one);
}

bool DSMailbox::take(DSMessage& message) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mQueue.empty()) {
    // Reset the counter while holding the lock, so a post racing with us re-arms it afterwards.
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(mFd, &count, sizeof count);
    return false;
  }
  message = mQueue.front();
  mQueue.pop_front();
  return true;
}
