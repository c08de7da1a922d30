#pragma once

#include "UniqueFd.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tltest {

// The loop of a test peer's server: a thread of its own calls `onReady` each time the descriptor
// it serves is readable (a connection to accept, a datagram to read), until the loop is
// destroyed. Destruction wakes the thread at once (through a pipe, not a polling interval) and
// joins it; no call of `onReady` starts after the destructor returns, so a peer declares its
// loop after every member that `onReady` uses. `fd` must stay open for the loop's life. Throws
// std::runtime_error when the wake-up pipe cannot be made.
class ServerLoop {
 public:
  ServerLoop(int fd, std::function<void()> onReady);
  ~ServerLoop();
  ServerLoop(const ServerLoop&) = delete;
  ServerLoop& operator=(const ServerLoop&) = delete;

 private:
  void run();

  int mFd;
  std::function<void()> mOnReady;
  tl::platform::UniqueFd mStopRead;
  tl::platform::UniqueFd mStopWrite;
  std::thread mThread;  // last: started once every field above is set
};

// What a peer received, in arrival order. Any thread.
class RequestLog {
 public:
  void add(std::string request);
  std::vector<std::string> all() const;

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mRequests;  // guarded by mMutex
};

}  // namespace tltest
