// The media socket against a real WebSocket client on the loopback interface.
#include "MediaSocketClient.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "WebSocketPPService.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

// What this process's log file gained since the object was made.
class LogTail {
 public:
  LogTail() : mStart(tltest::readLog(TLLogger::instance().getLogFilePath()).size()) {}
  std::string text() const { return tltest::readLog(TLLogger::instance().getLogFilePath()).substr(mStart); }
  // Waits (bounded, never asserted on) until `line` has been logged.
  bool waitFor(const std::string& line, std::chrono::seconds limit) const {
    return tltest::waitUntil([&] { return text().find(line) != std::string::npos; }, limit);
  }

 private:
  std::size_t mStart;
};

// A page speaking raw WebSocket over TCP, for what a WebSocket client library does not send:
// chosen Origin headers and messages in many frames.
class RawPage {
 public:
  explicit RawPage(uint16_t port,
                   const boost::asio::ip::address& host = boost::asio::ip::address_v4::loopback())
      : mSocket(mIo) {
    mSocket.connect({host, port});
  }

  boost::asio::ip::tcp::endpoint localEndpoint() const { return mSocket.local_endpoint(); }

  // Sends the opening handshake (with an Origin header unless `origin` is empty) and returns the
  // answer's HTTP status code.
  int handshake(const std::string& origin) {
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

  // One masked client frame.
  void sendFrame(uint8_t opcode, bool fin, const std::string& payload) {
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

  // Sends a ping and reads the server's frames until its pong: true when the connection still
  // answers (false once the server closed it).
  bool answersPing() {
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

 private:
  boost::asio::io_context mIo;
  boost::asio::ip::tcp::socket mSocket;
};

// A started service on a free port with its loop on its own thread, stopped by the fixture.
class MediaSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<WebSocketPPService>("WebSocketService", 0);
    service->start();
    ASSERT_NE(service->port(), 0);
    service->run(true);
  }
  void TearDown() override {
    if (service) service->stop();
  }

  std::string uri(const std::string& host = "127.0.0.1") const {
    return "ws://" + host + ":" + std::to_string(service->port()) + "/any/path";
  }

  // The server learns of a connection slightly after the client does; send probes until
  // `client` has one, so that it is the newest connection from here on.
  bool becomeNewest(MediaSocketClient& client) {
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

  static std::size_t countOf(const std::vector<std::string>& messages, const std::string& prefix) {
    return std::count_if(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  }

  std::unique_ptr<WebSocketPPService> service;
};

// Fails if frames go to every page or to an older page once the newest one has gone.
TEST_F(MediaSocketTest, FramesGoToTheNewestConnectionOnly) {
  MediaSocketClient first;
  ASSERT_TRUE(first.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(first));
  MediaSocketClient second;
  ASSERT_TRUE(second.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(second));

  for (int i = 0; i < 20; ++i) service->receiveMessage("frame-" + std::to_string(i));
  ASSERT_TRUE(second.waitFor([&](const auto& m) { return countOf(m, "frame-") == 20; }, 5s));
  std::vector<std::string> frames;
  for (const std::string& m : second.messages()) {
    if (m.rfind("frame-", 0) == 0) frames.push_back(m);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(frames[i], "frame-" + std::to_string(i));

  second.close(5s);
  for (int i = 0; i < 20; ++i) service->receiveMessage("late-" + std::to_string(i));

  MediaSocketClient third;
  ASSERT_TRUE(third.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(third));
  service->receiveMessage("after-third");
  ASSERT_TRUE(third.waitFor([&](const auto& m) { return countOf(m, "after-third") == 1; }, 5s));

  EXPECT_EQ(countOf(first.messages(), "frame-"), 0u);
  EXPECT_EQ(countOf(first.messages(), "late-"), 0u);
  EXPECT_EQ(countOf(first.messages(), "after-third"), 0u);
  EXPECT_EQ(countOf(third.messages(), "late-"), 0u);
}

// Fails if a large frame is split, cut or altered on its way, or a text payload is re-encoded.
TEST_F(MediaSocketTest, EachTextIsOneWholeFrame) {
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  std::string big(5u << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('A' + i % 26);
  const std::vector<std::string> payloads = {big, "{\"isPreview\":\"0\"}", "caf\xc3\xa9 \xe2\x82\xac"};
  for (const std::string& p : payloads) service->receiveMessage(p);
  // Generous: a ThreadSanitizer build on a busy machine takes seconds over the large frame.
  ASSERT_TRUE(client.waitFor(
      [&](const auto& m) { return !m.empty() && m.back() == payloads.back(); }, 30s));
  std::vector<std::string> got = client.messages();
  ASSERT_GE(got.size(), payloads.size());
  got.erase(got.begin(), got.end() - static_cast<long>(payloads.size()));
  EXPECT_EQ(got, payloads);
}

// Fails if a text that is not valid UTF-8 goes out as a text frame (a browser closes the
// connection on one), or if refusing it disturbs the frames around it.
TEST_F(MediaSocketTest, InvalidUtf8IsNeverSentAsAText) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"lone continuation byte", "ab\x80" "cd"},
      {"sequence cut at the end", "caf\xc3"},
      {"byte never valid", std::string(70000, 'A') + "\xff"},
      {"overlong encoding", "\xc0\xaf"},
  };
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    service->receiveMessage("before-" + std::to_string(i));
    service->receiveMessage(cases[i].text);
  }
  service->receiveMessage("after");
  ASSERT_TRUE(client.waitFor([&](const auto& m) { return !m.empty() && m.back() == "after"; }, 10s));
  std::vector<std::string> got = client.messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::count(got.begin(), got.end(), c.text), 0);
  }
  got.erase(got.begin(), std::find(got.begin(), got.end(), "before-0"));
  const std::vector<std::string> expected = {"before-0", "before-1", "before-2", "before-3", "after"};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(client.isOpen());
}

// Fails if frames sent from several threads at once interleave, tear or get lost.
TEST_F(MediaSocketTest, ConcurrentSendersKeepFramesWholeAndInOrder) {
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  constexpr int kThreads = 4;
  constexpr int kFrames = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kFrames; ++i) {
        service->receiveMessage("t" + std::to_string(t) + "-" + std::to_string(i) + "-" +
                                std::string(100 + i, 'a' + t));
      }
    });
  }
  for (std::thread& s : senders) s.join();
  ASSERT_TRUE(client.waitFor(
      [&](const auto& m) {
        std::size_t n = 0;
        for (int t = 0; t < kThreads; ++t) n += countOf(m, "t" + std::to_string(t) + "-");
        return n == kThreads * kFrames;
      },
      10s));
  std::vector<int> next(kThreads, 0);
  for (const std::string& m : client.messages()) {
    if (m[0] != 't') continue;
    const int t = m[1] - '0';
    const std::string expected = "t" + std::to_string(t) + "-" + std::to_string(next[t]) + "-" +
                                 std::string(100 + next[t], 'a' + t);
    EXPECT_EQ(m, expected);
    ++next[t];
  }
}

// Fails if stop() leaves the page without the normal close, keeps listening, or returns while
// its loop still runs.
TEST_F(MediaSocketTest, StopClosesWithEndOfSessionAndStopsListening) {
  MediaSocketClient older;
  ASSERT_TRUE(older.connect(uri(), 5s));
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  const uint16_t port = service->port();
  service->stop();
  ASSERT_TRUE(client.waitClosed(5s));
  EXPECT_EQ(client.closeCode(), 1000);
  EXPECT_EQ(client.closeReason(), "End of session");
  // Older pages are closed too, or the loop would outlive the service.
  ASSERT_TRUE(older.waitClosed(5s));
  EXPECT_EQ(older.closeCode(), 1000);

  MediaSocketClient late;
  EXPECT_FALSE(late.connect("ws://127.0.0.1:" + std::to_string(port) + "/", 2s));
  service->receiveMessage("after stop");  // dropped, no connection any more
  service.reset();
}

// Fails if a client that stops reading makes the host buffer every frame instead of dropping.
TEST_F(MediaSocketTest, SlowReaderIsBoundedByDroppingFrames) {
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  const std::size_t before = client.messageCount();
  LogTail log;
  client.pauseReading();
  const std::string frame(2u << 20, 'f');
  constexpr int kFrames = 80;  // 160 MB: far beyond the bound and the kernel's socket buffers
  for (int i = 0; i < kFrames; ++i) service->receiveMessage(frame);
  // The page reads again only once the host has started dropping; the end marker below proves
  // that the loop has processed every frame.
  EXPECT_TRUE(log.waitFor("Client reads slower than frames arrive; dropping frames", 60s));
  client.resumeReading();
  std::string marker = "end-marker";
  bool seen = false;
  // Generous: a sanitizer build reads the backlog slowly.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    service->receiveMessage(marker);
    seen = client.waitFor(
        [&](const auto& m) { return std::find(m.begin(), m.end(), marker) != m.end(); }, 200ms);
  }
  ASSERT_TRUE(seen);
  std::size_t big = 0;
  for (const std::string& m : client.messages()) {
    if (m.size() == frame.size()) {
      ++big;
      EXPECT_EQ(m, frame);
    }
  }
  EXPECT_GE(big, 1u);
  EXPECT_LT(big, static_cast<std::size_t>(kFrames));
  EXPECT_GT(client.messageCount(), before);
}

// Fails if a page's own messages are answered or disturb the frames.
TEST_F(MediaSocketTest, MessagesFromThePageAreOnlyLogged) {
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  client.sendText("hello from the page");
  client.sendBinary(std::string("\x00\x01\x02", 3));
  service->receiveMessage("after");
  ASSERT_TRUE(client.waitFor([](const auto& m) { return m.back() == "after"; }, 5s));
  // Probes of becomeNewest() may still arrive after the first one; anything else is an answer.
  EXPECT_EQ(client.messageCount(), countOf(client.messages(), "probe") + 1);
  EXPECT_TRUE(client.isOpen());
}

std::optional<std::string> nonLoopbackIPv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text);
  }
  return std::nullopt;
}

bool ipv6LoopbackUsable() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) probe.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

// Fails if the call's video is offered on other interfaces, or if either loopback family is refused.
TEST_F(MediaSocketTest, ListensOnLoopbackOnly) {
  MediaSocketClient v4;
  EXPECT_TRUE(v4.connect(uri("127.0.0.1"), 5s));
  if (ipv6LoopbackUsable()) {
    MediaSocketClient v6;
    EXPECT_TRUE(v6.connect(uri("[::1]"), 5s));
  }
  const std::optional<std::string> outside = nonLoopbackIPv4();
  if (!outside) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address(*outside), service->port()}, ec);
  EXPECT_TRUE(ec) << "connected through " << *outside;
}

// This process's socket whose peer is `peer`: the server's end of a connection made from here;
// -1 when there is none.
int socketWithPeer(const boost::asio::ip::tcp::endpoint& peer) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    boost::asio::ip::tcp::endpoint found;
    socklen_t size = static_cast<socklen_t>(found.capacity());
    if (::getpeername(fd, found.data(), &size) != 0) continue;
    found.resize(size);
    if (found == peer) return fd;
  }
  return -1;
}

// Fails if the accepted sockets keep Nagle's algorithm: the last piece of every frame then waits
// for the page's delayed acknowledgement before it leaves.
TEST_F(MediaSocketTest, AcceptedConnectionsSendWithoutDelay) {
  struct Case {
    const char* name;
    boost::asio::ip::address host;
  };
  std::vector<Case> cases = {{"IPv4", boost::asio::ip::address_v4::loopback()}};
  if (ipv6LoopbackUsable()) cases.push_back({"IPv6", boost::asio::ip::address_v6::loopback()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPage page(service->port(), c.host);
    ASSERT_EQ(page.handshake("http://page.example"), 101);
    const int serverEnd = socketWithPeer(page.localEndpoint());
    ASSERT_NE(serverEnd, -1);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(serverEnd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
  }
}

// Fails if a page-side client whose first address was refused cannot fall back to another one,
// as pages and the host's black-box test do from [::1] to 127.0.0.1.
TEST_F(MediaSocketTest, ClientConnectsAfterARefusedAttempt) {
  // Bound but not listening: a connection to it is refused at once.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket bound(io);
  bound.open(boost::asio::ip::tcp::v4());
  bound.bind({boost::asio::ip::address_v4::loopback(), 0});
  const uint16_t refusedPort = bound.local_endpoint().port();

  MediaSocketClient client;
  ASSERT_FALSE(client.connect("ws://127.0.0.1:" + std::to_string(refusedPort) + "/", 5s));
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
}

// Fails if a page message over the size limit closes the page's connection (1009) instead of
// being dropped, whether it comes in one frame or in many, or if a page message's bytes are
// written to the log.
TEST_F(MediaSocketTest, PageMessagesAreDroppedWithoutTheirBytesOrTheConnection) {
  LogTail log;
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  const std::string secret = "page-secret-5b1d";
  struct Case {
    const char* name;
    std::string payload;
    bool binary;
  };
  const std::vector<Case> cases = {
      {"small text", secret, false},
      {"one byte over the limit", secret + std::string((64u << 10) + 1 - secret.size(), 's'), false},
      {"eight megabytes of binary", secret + std::string(8u << 20, '\x01'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.binary) {
      client.sendBinary(c.payload);
    } else {
      client.sendText(c.payload);
    }
    const std::string after = std::string("after ") + c.name;
    service->receiveMessage(after);
    ASSERT_TRUE(client.waitFor([&](const auto& m) { return m.back() == after; }, 20s));
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.closeCode(), 0);
  }

  // A message of 16 frames, a megabyte in all, each frame far under the limit.
  RawPage page(service->port());
  ASSERT_EQ(page.handshake("http://page.example"), 101);
  for (int i = 0; i < 16; ++i) page.sendFrame(i == 0 ? 0x1 : 0x0, i == 15, secret + std::string(64u << 10, 'f'));
  EXPECT_TRUE(page.answersPing());

  EXPECT_EQ(log.text().find(secret), std::string::npos);
}

// Fails if every page message gets a log line (a page could fill the disk), or if the lines
// left out are not counted in the next one.
TEST_F(MediaSocketTest, PageMessagesAreLoggedAFewPerSecondWithACountOfTheRest) {
  LogTail log;
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  constexpr int kMessages = 400;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) client.sendText("m");
  service->receiveMessage("burst sent");
  ASSERT_TRUE(client.waitFor([](const auto& m) { return m.back() == "burst sent"; }, 10s));
  // One more after the window, so that the count of the left-out ones is written.
  std::this_thread::sleep_for(1100ms);
  client.sendText("m");
  service->receiveMessage("last sent");
  ASSERT_TRUE(client.waitFor([](const auto& m) { return m.back() == "last sent"; }, 10s));
  // The socket reads the page's messages on its own thread: read the log until all are
  // accounted for.
  const std::regex line("onMessage: [^\n]*");
  const std::regex count("\\((\\d+) earlier page messages not logged\\)");
  std::size_t lines = 0;
  std::size_t leftOut = 0;
  auto tally = [&] {
    const std::string text = log.text();
    lines = 0;
    leftOut = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      ++lines;
      const std::string found = it->str();
      std::smatch m;
      if (std::regex_search(found, m, count)) leftOut += std::stoul(m[1]);
    }
    return lines + leftOut;
  };
  // The count is checked below, with what the last tally found.
  (void)tltest::waitUntil([&] { return tally() >= kMessages + 1; }, 10s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LE(lines, static_cast<std::size_t>(5 * (seconds + 1)));
  EXPECT_EQ(lines + leftOut, static_cast<std::size_t>(kMessages + 1));
}

// Fails if the origin list is not applied at the handshake (refused origins get 403), if a page
// without a list is refused, or if a refusal leaves no warning in the log.
TEST(MediaSocketOrigins, OnlyListedOriginsConnectWhenTheListExists) {
  const std::string listFile = tltest::companyFolder() + "media-origins";
  struct Case {
    const char* name;
    std::optional<std::string> list;  // std::nullopt: no file
    std::string origin;               // empty: no Origin header
    int status;
  };
  const std::string list = "https://meet.example.com\n  http://localhost:8080 \r\n\n";
  const std::vector<Case> cases = {
      {"no list, any origin", std::nullopt, "https://anything.example", 101},
      {"no list, no origin", std::nullopt, "", 101},
      {"listed origin", list, "https://meet.example.com", 101},
      {"listed origin, other case", list, "HTTPS://Meet.Example.com", 101},
      {"listed origin with blanks around it", list, "http://localhost:8080", 101},
      {"origin not listed", list, "https://evil.example", 403},
      {"listed name as a prefix", list, "https://meet.example.com.evil.example", 403},
      {"other port", list, "http://localhost:8081", 403},
      {"no origin", list, "", 403},
      {"empty list", std::string(), "https://meet.example.com", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(listFile);
    if (c.list) std::ofstream(listFile) << *c.list;
    LogTail log;
    WebSocketPPService service("WebSocketService", 0);
    service.start();
    ASSERT_NE(service.port(), 0);
    service.run(true);
    {
      RawPage page(service.port());
      EXPECT_EQ(page.handshake(c.origin), c.status);
      if (c.status == 101) {
        EXPECT_TRUE(page.answersPing());
      }
    }
    if (c.status != 101) {
      const std::string text = log.text();
      const std::size_t at = text.find("Refused a connection from origin \"" + c.origin + "\"");
      ASSERT_NE(at, std::string::npos);
      const std::size_t lineStart = text.rfind('\n', at) + 1;  // npos + 1 is 0
      EXPECT_NE(text.substr(lineStart, at - lineStart).find("[ WARN]"), std::string::npos);
    }
    service.stop();
  }
  std::filesystem::remove(listFile);
}

// Fails if a second service on a taken port, or one that never ran its loop, hangs or crashes
// when stopped and destroyed.
TEST(MediaSocketLifecycle, FailedListenAndUnrunServiceStopCleanly) {
  WebSocketPPService first("WebSocketService", 0);
  first.start();
  ASSERT_NE(first.port(), 0);
  {
    WebSocketPPService clash("WebSocketService", first.port());
    clash.start();
    EXPECT_EQ(clash.port(), 0);
    clash.run(true);
    clash.receiveMessage("nobody");
    clash.stop();
  }
  first.receiveMessage("nobody listens yet");
  first.stop();  // never ran its loop
  {
    WebSocketPPService neverStarted("WebSocketService", 0);
    neverStarted.receiveMessage("dropped");
  }
}
}  // namespace
