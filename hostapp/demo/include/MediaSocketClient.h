#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A page's side of the media socket: one WebSocket client connection with its own event-loop
// thread. Used by the demo driver, the tests and the benchmark.
//
// Threads: every method may be called from any thread except the message callback, which runs
// on the client's loop thread. The destructor closes the connection and joins the thread.
class MediaSocketClient {
 public:
  // Called for each text or binary message on the loop thread; when set, messages are not kept.
  using MessageCallback = std::function<void(const std::string& payload)>;

  MediaSocketClient();
  ~MediaSocketClient();

  MediaSocketClient(const MediaSocketClient&) = delete;
  MediaSocketClient& operator=(const MediaSocketClient&) = delete;

  void setMessageCallback(MessageCallback callback);  // before connect()

  // Connects to `uri` (for example "ws://127.0.0.1:9010/") and waits for the opening handshake.
  // False when the connection failed or did not open in time. Once a connection has ended (or
  // failed), connect() may be called again.
  [[nodiscard]] bool connect(const std::string& uri, std::chrono::milliseconds timeout);
  void sendText(const std::string& text);
  void sendBinary(const std::string& bytes);
  // Starts the closing handshake with 1000 and waits until the connection has ended.
  void close(std::chrono::milliseconds timeout);

  // Holds the loop so that nothing more is read from the socket, as a page that falls behind.
  void pauseReading();
  void resumeReading();

  std::vector<std::string> messages() const;
  std::size_t messageCount() const;
  // Waits until `predicate` holds for the messages kept so far (or the count seen with a callback).
  [[nodiscard]] bool waitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
                             std::chrono::milliseconds timeout);
  [[nodiscard]] bool waitForCount(std::size_t count, std::chrono::milliseconds timeout);
  [[nodiscard]] bool waitClosed(std::chrono::milliseconds timeout);

  bool isOpen() const;
  // The close code and reason the server sent (0 and empty before a close frame arrived).
  int closeCode() const;
  std::string closeReason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
