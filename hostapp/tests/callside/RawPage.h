#pragma once

// A page speaking raw WebSocket over TCP, for what a WebSocket client library does not send:
// chosen Origin headers and messages in many frames. Used on the test's thread; the connection
// closes with the object.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace mediatest {

class RawPage {
 public:
  explicit RawPage(uint16_t port, const boost::asio::ip::address& host = boost::asio::ip::address_v4::loopback());

  boost::asio::ip::tcp::endpoint localEndpoint() const { return mSocket.local_endpoint(); }

  // Sends the opening handshake (with an Origin header unless `origin` is empty) and returns the
  // answer's HTTP status code.
  int handshake(const std::string& origin);
  // One masked client frame.
  void sendFrame(uint8_t opcode, bool fin, const std::string& payload);
  // Sends a ping and reads the server's frames until its pong: true when the connection still
  // answers (false once the server closed it).
  bool answersPing();

 private:
  boost::asio::io_context mIo;
  boost::asio::ip::tcp::socket mSocket;
};

}  // namespace mediatest
