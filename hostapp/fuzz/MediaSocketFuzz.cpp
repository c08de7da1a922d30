// Plays a page on a real connection to the media socket on 127.0.0.1: after the opening handshake,
// the input becomes the page's frames (masked as a browser masks them) or, when its first byte is
// 0, raw bytes on the connection. Checks that the service stays usable: every input's handshake
// must be accepted, within a bounded time.
//
// Frame input: a header byte (FIN, RSV and opcode bits as sent), a length byte (0-125 as is; 126
// and 127 take the next byte as a length in KiB, so that a small input can send a message over
// the size limit), then the payload, taken from the input and repeated to the length.
#include "ListeningPorts.h"
#include "WebSocketPPService.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <memory>
#include <string>

#include <sys/socket.h>

namespace {

constexpr std::uint8_t kRawBytes = 0;

std::string framesOf(const std::uint8_t* data, std::size_t size) {
  std::string out;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t header = data[at];
    std::size_t length = data[at + 1] & 0x7F;
    at += 2;
    if (length >= 126) {
      if (at + 1 > size) break;
      length = static_cast<std::size_t>(data[at]) << 10;
      at += 1;
    }
    const std::size_t take = std::min(length, size - at);
    std::string payload;
    payload.reserve(length);
    while (payload.size() < length) {
      payload.append(reinterpret_cast<const char*>(data + at), std::min(take, length - payload.size()));
      if (take == 0) payload.resize(length, 'x');
    }
    at += take;
    out.push_back(static_cast<char>(header));
    if (length < 126) {
      out.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
      out.push_back(static_cast<char>(0x80 | 126));
      for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
    } else {
      out.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
    }
    const char mask[4] = {0x37, 0x5a, 0x11, 0x7e};
    out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ mask[i % 4]);
  }
  return out;
}

// libFuzzer's timer signal (for -timeout) interrupts blocking calls about once a second (a connect,
// a write, a read); an interrupted write goes on with what is left instead of being taken for a failed service.
boost::system::error_code writeAll(boost::asio::ip::tcp::socket& page, const std::string& bytes) {
  std::size_t done = 0;
  boost::system::error_code ec;
  do {
    done += boost::asio::write(page, boost::asio::buffer(bytes.data() + done, bytes.size() - done), ec);
  } while (ec == boost::asio::error::interrupted && done < bytes.size());
  return ec == boost::asio::error::interrupted ? boost::system::error_code() : ec;
}

// An interrupted connect goes on in the kernel: wait until the socket is writable, then ask how
// the connection ended.
void connectPage(boost::asio::ip::tcp::socket& page, const boost::asio::ip::tcp::endpoint& service) {
  boost::system::error_code ec;
  page.connect(service, ec);
  if (ec == boost::asio::error::interrupted) {
    do {
      page.wait(boost::asio::socket_base::wait_write, ec);
    } while (ec == boost::asio::error::interrupted);
    int error = 0;
    socklen_t length = sizeof error;
    if (!ec && ::getsockopt(page.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
    }
    if (error != 0) ec.assign(error, boost::system::system_category());
  }
  if (ec) std::abort();
}

struct Service {
  Service() : socket(std::make_unique<WebSocketPPService>("WebSocketService", 0)) {
    port = tltest::portOpenedBy([this] { socket->start(); });
    if (port == 0) std::abort();
    socket->run(true);
  }
  std::unique_ptr<WebSocketPPService> socket;
  std::uint16_t port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service* service = new Service();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket page(io);
  connectPage(page, {boost::asio::ip::address_v4::loopback(), service->port});
  // Reset on close: no TIME_WAIT left behind by hundreds of thousands of connections.
  page.set_option(boost::asio::socket_base::linger(true, 0));
  // A blocked service shows as a handshake that never comes back.
  struct timeval limit {10, 0};
  ::setsockopt(page.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string handshake =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Origin: https://page.example\r\n\r\n";
  boost::system::error_code ec = writeAll(page, handshake);
  if (ec) std::abort();
  boost::asio::streambuf answer;
  // What was read before an interruption stays in the buffer; reading goes on from there.
  do {
    boost::asio::read_until(page, answer, "\r\n\r\n", ec);
  } while (ec == boost::asio::error::interrupted);
  std::istream lines(&answer);
  std::string version;
  int status = 0;
  lines >> version >> status;
  if (ec || status != 101) std::abort();

  const std::string bytes = size > 0 && data[0] == kRawBytes
                                ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                                : framesOf(data, size);
  writeAll(page, bytes);  // the service may close first
  // A frame for this page, the newest, while the service reads what it sent.
  service->socket->receiveMessage("{\"frame\":1}");
  return 0;
}
