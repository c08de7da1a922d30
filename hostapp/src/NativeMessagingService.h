#pragma once

#include "APPEvent.h"
#include "AbstractWorkerService.h"
#include "MessageBridge.h"
#include "MessageHandler.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class FrameReader;

// The host's link to the browser over native messaging. As a worker service its work is the read
// loop: it reads framed messages from its input descriptor (standard input) and hands each to the
// router as target 1, on the thread that calls run() (the main thread). As the router's "ui"
// endpoint, receiveMessage() frames a text and writes it to the output descriptor.
//
// receiveMessage() may be called from any thread: each message (length and body) is written whole
// under mWriteLock, so messages from several threads never interleave. A failed write marks the
// output broken: later messages are dropped and the read loop ends after the message it is
// handling, so the program winds down when the browser has gone. The process must ignore SIGPIPE
// (the host's entry does) for a closed pipe to show up as a failed write.
//
// The router is held weakly: it holds this channel as its bridge 2, and the owner keeps both.
class NativeMessagingService : public AbstractWorkerService, public MessageBridge {
 public:
  // Chrome closes the pipe on a message of 1 MB or more; such a message is never sent.
  static constexpr std::size_t kMaxOutgoingMessageBytes = 1000000;

  // Incoming messages come from `inDescriptor` (not owned; it must stay open while the read loop
  // runs): the process's standard input unless given.
  explicit NativeMessagingService(std::string name, int inDescriptor = 0);
  ~NativeMessagingService() override;

  // Where outgoing messages go; the process's standard output until set.
  void setOutStream(int descriptor);
  void setMessageHandler(const std::shared_ptr<MessageHandler>& handler);
  void setAppEventCallback(std::function<void(APPEvent)> callback);

  void start() override;
  void stop() override;

  void receiveMessage(const std::string& text) override;
  // Does nothing: incoming texts reach the router through the read loop.
  void sendMessage(const std::string& text) override;

  // One framed message from the input; the empty text when the input has ended.
  std::string readMessage();
  // Hands one text to the router as target 1: 0 when handed on, -1 without a router.
  int handleMessage(const std::string& text);
  // Reads and handles messages until the input ends; returns 0.
  int readAndHandleMessage();

  bool outputBroken() const;

 protected:
  void doWork() override;

 private:
  // The read loop's reader, kept from one message to the next (it may hold bytes of the next
  // frames). Read loop's thread only.
  std::unique_ptr<FrameReader> mReader;

  std::weak_ptr<MessageHandler> mRouter;
  std::function<void(APPEvent)> mAppEventCallback;
  std::mutex mChannelLock;
  std::atomic<int> mOutDescriptor;
  const int mInDescriptor;
  mutable std::mutex mWriteLock;
  bool mOutputBroken = false;  // guarded by mWriteLock
};
