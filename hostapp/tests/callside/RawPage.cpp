/*
 * Implements a test client that speaks WebSocket directly over a blocking TCP socket. The
 * constructor connects, and `handshake` sends the upgrade request and reads back only the status
 * code. `sendFrame` writes masked client frames, and `answersPing` reads the server's unmasked
 * frames until it gets a pong or a close.
 */
#include "RawPage.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <istream>

namespace mediatest {

// The connect overload without an error code throws `boost::system::system_error` when nothing
// listens on the port.
RawPage::RawPage(uint16_t port, const boost::asio::ip::address& host) : mSocket(mIo) { mSocket.connect({host, port}); }

int RawPage::handshake(const std::string& origin) {
  std::string request =
      "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  request += "\r\n";
  boost::asio::write(mSocket, boost::asio::buffer(request));
  boost::asio::streambuf answer;
  boost::system::error_code ec;
  boost::asio::read_until(mSocket, answer, "\r\n\r\n", ec);
  if (ec) return -1;
  std::istream lines(&answer);
  std::string version;
  int status = -1;
  // Only the status line is parsed. For example, "HTTP/1.1 403 Forbidden" yields 403.
  lines >> version >> status;
  return status;
}

void RawPage::sendFrame(uint8_t opcode, bool fin, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
  const uint64_t size = payload.size();
  // Payload lengths use three forms. For example, 200 bytes gives 0xFE followed by 0x00 0xC8, and
  // 70000 bytes uses the 127 marker with eight length bytes.
  if (size < 126) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  }
  // RFC 6455 requires client frames to be masked.
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ mask[i % 4]);
  boost::asio::write(mSocket, boost::asio::buffer(frame));
}

bool RawPage::answersPing() {
  sendFrame(0x9, true, "still-there");
  for (;;) {
    unsigned char header[2];
    boost::system::error_code ec;
    boost::asio::read(mSocket, boost::asio::buffer(header), ec);
    if (ec) return false;
    // Server frames carry no mask key, so no masking bytes are read.
    uint64_t size = header[1] & 0x7F;
    const std::size_t extra = size == 126 ? 2 : size == 127 ? 8 : 0;
    if (extra > 0) {
      unsigned char length[8];
      boost::asio::read(mSocket, boost::asio::buffer(length, extra), ec);
      if (ec) return false;
      size = 0;
      for (std::size_t i = 0; i < extra; ++i) size = (size << 8) | length[i];
    }
    std::string payload(size, '\0');
    boost::asio::read(mSocket, boost::asio::buffer(payload), ec);
    if (ec) return false;
    const int opcode = header[0] & 0x0F;
    if (opcode == 0x8) return false;
    // Any other frame, such as a data frame sent meanwhile, is skipped. The pong must echo the
    // ping's payload.
    if (opcode == 0xA) return payload == "still-there";
  }
}

}  // namespace mediatest
