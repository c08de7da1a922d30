#include "DSMailbox.h"

#include "LoopQueue.h"

#include <utility>

DSMailbox::DSMailbox(std::shared_ptr<tlx11::LoopQueue> queue, Receiver receiver)
    : mQueue(std::move(queue)), mReceiver(std::move(receiver)) {}

void DSMailbox::post(const DSMessage& message) {
  // The task runs only inside the loop's run, while the window that owns this mailbox serves it.
  mQueue->post([this, message] { mReceiver(message); });
}
