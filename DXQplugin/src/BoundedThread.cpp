#include "BoundedThread.h"

#include <system_error>

namespace DXQ {

BoundedThread::~BoundedThread() { join(); }

bool BoundedThread::start(std::function<void()> body, std::chrono::milliseconds limit) {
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
  mThread.detach();
  return false;
}

}  // namespace DXQ
