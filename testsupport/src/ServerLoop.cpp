/*
 * Runs a thread that calls the callback each time the caller's descriptor is readable, until the
 * destructor writes a byte to a private stop pipe. RequestLog is a mutex-guarded list that such
 * callbacks can fill while a test reads a copy.
 */
#include "ServerLoop.h"

#include <stdexcept>

#include <poll.h>

namespace tltest {

ServerLoop::ServerLoop(int fd, std::function<void()> onReady) : mFd(fd), mOnReady(std::move(onReady)) {
  if (!tl::platform::UniqueFd::makePipe(mStopRead, mStopWrite)) throw std::runtime_error("pipe");
  mThread = std::thread([this] { run(); });
}

ServerLoop::~ServerLoop() {
  (void)!::write(mStopWrite.get(), "x", 1);
  mThread.join();
}

void ServerLoop::run() {
  for (;;) {
    pollfd fds[2] = {{mFd, POLLIN, 0}, {mStopRead.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop pipe is checked first, so a stop wins even when the descriptor is also ready.
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) mOnReady();
  }
}

void RequestLog::add(std::string request) {
  std::lock_guard<std::mutex> lock(mMutex);
  mRequests.push_back(std::move(request));
}

std::vector<std::string> RequestLog::all() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRequests;
}

}  // namespace tltest
