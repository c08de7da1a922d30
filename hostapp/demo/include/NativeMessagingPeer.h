#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The browser's side of native messaging: starts a host program with pipes on its standard input
// and output (argument vector, no shell), writes framed messages to it and reads its framed
// messages on a thread of its own, in arrival order.
//
// Threads: any. The message callback runs on the reader thread. The destructor closes the
// host's input, waits a little for it to end, kills it if it does not, and joins the reader.
class NativeMessagingPeer {
 public:
  using MessageCallback = std::function<void(const std::string& message)>;

  // Starts `program` with the browser's arguments (the caller's origin); `environment` entries
  // ("NAME=value") are added to this process's environment for the host, replacing inherited
  // entries of the same name. `standardError`, when not -1, is the descriptor the host gets as
  // its standard error (else it shares this process's); the caller keeps it.
  NativeMessagingPeer(const std::string& program, const std::vector<std::string>& environment = {},
                      MessageCallback callback = nullptr, int standardError = -1);
  ~NativeMessagingPeer();

  NativeMessagingPeer(const NativeMessagingPeer&) = delete;
  NativeMessagingPeer& operator=(const NativeMessagingPeer&) = delete;

  bool started() const;
  // The host's process id (-1 when it did not start).
  int pid() const;
  // Frames and writes one message; false when the host's input is closed.
  bool send(const std::string& json);
  void closeInput();

  // The first message received so far that satisfies `match`
  // (waiting for it up to `timeout`). Messages are kept, so events can be looked for in any order.
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds timeout);
  // A message containing `needle`.
  std::optional<std::string> waitForText(const std::string& needle, std::chrono::milliseconds timeout);
  std::vector<std::string> messages() const;
  // Exit status of the host (WEXITSTATUS or 128 + signal), or -1 when it did not end in time.
  int waitExit(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
