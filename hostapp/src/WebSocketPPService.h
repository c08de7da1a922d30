#pragma once

#include "AbstractWorkerService.h"
#include "MessageBridge.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The host program's media socket: a WebSocket server (no TLS, no compression) through which the
// conference page receives one text frame per media frame. Every text handed to receiveMessage()
// goes, unchanged, to the most recently opened connection only. What a page sends is dropped; its
// kind and length (never its bytes) are logged a few times a second, and a message over the size
// limit is dropped the same way without closing the connection.
//
// It listens on the loopback addresses 127.0.0.1 and ::1 only: the call's video is not offered to
// other machines. Any path is accepted, and any origin unless the company folder holds the file
// "media-origins": then only the origins it lists (one per line, read at start()) may connect,
// and others are refused at the handshake with 403. Each connection's origin is logged.
//
// The WebSocket library's own error lines go to our log file, never to standard error.
//
// Threads: construct, start(), stop() and destroy on one owner thread (the host's main thread);
// doWork() runs the event loop on the worker thread that run(true) starts, and every socket
// operation, handler and write happens there. receiveMessage() may be called from any thread,
// concurrently; it only queues the frame for the loop and never waits for the network.
//
// Memory: frames waiting for a client are bounded by kMaxBufferedBytes; past it, frames are
// dropped (logged once per burst) rather than letting a slow page grow the host without bound.
//
// Lifetime: stop() stops listening, closes every connection (the newest with 1000
// "End of session") and waits for the event loop; if the loop has not ended after the worker
// wait, it is stopped outright. After stop() nothing runs on the loop thread any more, so the
// destructor frees nothing that is still in use. The destructor calls stop() when the owner did
// not.
class WebSocketPPService : public AbstractWorkerService, public MessageBridge {
 public:
  static constexpr uint16_t kDefaultPort = 9010;
  // Frames queued for the newest client and not yet written to its socket. Sixteen seconds of
  // the largest preview frames at full rate; a page further behind than that is better served by
  // fresh frames than by old ones.
  static constexpr std::size_t kMaxBufferedBytes = 32u << 20;

  // `port` 0 picks a free port (tests); the host program uses kDefaultPort.
  explicit WebSocketPPService(std::string name, uint16_t port = kDefaultPort);
  ~WebSocketPPService() override;

  void start() override;
  void stop() override;

  void receiveMessage(const std::string& text) override;
  void sendMessage(const std::string& text) override;

 protected:
  void doWork() override;

 private:
  struct Impl;

  std::unique_ptr<Impl> mImpl;
  std::mutex mServiceMutex;  // serialises start(), stop() and the queueing of frames
};
