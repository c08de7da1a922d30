#include "MediaSocketFixture.h"

#include "ListeningPorts.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <istream>

namespace mediatest {
using namespace std::chrono_literals;

LogTail::LogTail() : mStart(tltest::readLog(tltest::openLogPath()).size()) {}

std::string LogTail::text() const {
  return tltest::readLog(tltest::openLogPath()).substr(mStart);
}

bool LogTail::waitFor(const std::string& line, std::chrono::seconds limit) const {
  return tltest::waitUntil([&] { return text().find(line) != std::string::npos; }, limit);
}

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
  lines >> version >> status;
  return status;
}

void RawPage::sendFrame(uint8_t opcode, bool fin, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
  const uint64_t size = payload.size();
  if (size < 126) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  }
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
    if (opcode == 0xA) return payload == "still-there";
  }
}

uint16_t startListening(WebSocketPPService& service) {
  return tltest::portOpenedBy([&] { service.start(); });
}

void MediaSocketTest::SetUp() {
  service = std::make_unique<WebSocketPPService>("WebSocketService", 0);
  port = startListening(*service);
  ASSERT_NE(port, 0);
  service->run(true);
}

void MediaSocketTest::TearDown() {
  if (service) service->stop();
}

std::string MediaSocketTest::uri(const std::string& host) const {
  return "ws://" + host + ":" + std::to_string(port) + "/any/path";
}

bool MediaSocketTest::becomeNewest(MediaSocketClient& client) {
  for (int i = 0; i < 500; ++i) {
    service->receiveMessage("probe");
    if (client.waitFor(
            [](const std::vector<std::string>& m) {
              return std::find(m.begin(), m.end(), "probe") != m.end();
            },
            10ms)) {
      return true;
    }
  }
  return false;
}

std::size_t MediaSocketTest::countOf(const std::vector<std::string>& messages, const std::string& prefix) {
  return std::count_if(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

}  // namespace mediatest
