#pragma once

#include <functional>
#include <memory>

namespace tlx11 {
class LoopQueue;
}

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

// A window's message queue: any thread posts, and the window's thread receives each message in
// posting order while it serves the window (DSWindow::run). A message posted once the window's
// loop has ended is dropped.
//
// Thread: post() from any thread; the receiver runs on the window's thread.
class DSMailbox {
 public:
  using Receiver = std::function<void(const DSMessage&)>;

  // `receiver` must outlive every run of the loop that `queue` feeds.
  DSMailbox(std::shared_ptr<tlx11::LoopQueue> queue, Receiver receiver);
  DSMailbox(const DSMailbox&) = delete;
  DSMailbox& operator=(const DSMailbox&) = delete;

  void post(const DSMessage& message);

 private:
  const std::shared_ptr<tlx11::LoopQueue> mQueue;
  const Receiver mReceiver;
};
