#pragma once

#include <deque>
#include <mutex>

// Messages of the bar's and the overlay's loops. The numbers follow the window messages whose
// roles they take, so that log lines read the same on every platform.
enum DSMessageId : int {
  kDSNoMessage = 0,
  kDSDestroy = 0x0002,
  kDSClose = 0x0010,
  kDSQuit = 0x0012,
  kDSTimer = 0x0113,
  kDSLButtonUp = 0x0202,
  kDSRepaint = 0x0400 + 1,  // "repaint, or close when stop was asked"
};

struct DSMessage {
  int id = kDSNoMessage;
  int param = 0;  // the timer id of kDSTimer
  int x = 0;      // kDSLButtonUp: the pointer in window coordinates
  int y = 0;
};

// A user-interface thread's message queue: any thread posts, the owning thread takes, and a
// file descriptor becomes readable while messages wait, so the owner can sleep on it together
// with its X connection.
//
// Thread: post() from any thread; take() and readFd() on the owning thread.
class DSMailbox {
 public:
  DSMailbox();
  ~DSMailbox();
  DSMailbox(const DSMailbox&) = delete;
  DSMailbox& operator=(const DSMailbox&) = delete;

  // False when no descriptor could be made; such a mailbox takes no messages.
  bool valid() const { return mFd >= 0; }
  void post(const DSMessage& message);
  // The oldest message, or false when none waits.
  bool take(DSMessage& message);
  int readFd() const { return mFd; }

 private:
  int mFd = -1;  // an eventfd, counting posted messages
  std::mutex mMutex;
  std::deque<DSMessage> mQueue;  // guarded by mMutex
};
