#pragma once

// What the media socket's tests share: a started service on a free port, a tail of this process's
// log, and a page speaking raw WebSocket (RawPage.h). Used on the test's thread.
#include "MediaSocketClient.h"
#include "RawPage.h"
#include "WebSocketPPService.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mediatest {

// What this process's log file gained since the object was made.
class LogTail {
 public:
  LogTail();
  std::string text() const;
  // Waits (bounded, never asserted on) until `line` has been logged.
  bool waitFor(const std::string& line, std::chrono::seconds limit) const;

 private:
  std::size_t mStart;
};

// Starts `service` and answers the port it then listens on, as the kernel lists this process's
// sockets; 0 when it listens on no new port.
uint16_t startListening(WebSocketPPService& service);

// A started service on a free port with its loop on its own thread, stopped by the fixture.
class MediaSocketTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string uri(const std::string& host = "127.0.0.1") const;
  // The server learns of a connection slightly after the client does; send probes until
  // `client` has one, so that it is the newest connection from here on.
  bool becomeNewest(MediaSocketClient& client);
  static std::size_t countOf(const std::vector<std::string>& messages, const std::string& prefix);

  std::unique_ptr<WebSocketPPService> service;
  uint16_t port = 0;  // the one the service listens on
};

}  // namespace mediatest
