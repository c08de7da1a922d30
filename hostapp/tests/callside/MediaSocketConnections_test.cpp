// The media socket's connections: where it listens, whom it accepts, how it ends them.
#include "MediaSocketFixture.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using namespace mediatest;

// Fails if stop() leaves the page without the normal close, keeps listening, or returns while
// its loop still runs.
TEST_F(MediaSocketTest, StopClosesWithEndOfSessionAndStopsListening) {
  MediaSocketClient older;
  ASSERT_TRUE(older.connect(uri(), 5s));
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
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
  socket.connect({boost::asio::ip::make_address(*outside), port}, ec);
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
    RawPage page(port, c.host);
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

// Fails if the origin list is not applied at the handshake (refused origins get 403), if a page
// without a list is refused, if a refusal leaves no warning in the log, or if the log shows the
// password of an origin's address, on a connection let in or refused.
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
      {"no list, an address with a password", std::nullopt, "https://u:S3cr3t@evil.example", 101},
      {"an address with a password, not listed", list, "https://u:S3cr3t@evil.example", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(listFile);
    if (c.list) std::ofstream(listFile) << *c.list;
    LogTail log;
    WebSocketPPService service("WebSocketService", 0);
    const uint16_t port = startListening(service);
    ASSERT_NE(port, 0);
    service.run(true);
    {
      RawPage page(port);
      EXPECT_EQ(page.handshake(c.origin), c.status);
      if (c.status == 101) {
        EXPECT_TRUE(page.answersPing());
      }
    }
    std::string shown = c.origin;
    if (const std::size_t secret = shown.find("S3cr3t"); secret != std::string::npos) shown.replace(secret, 6, "*****");
    if (c.status != 101) {
      const std::string text = log.text();
      const std::size_t at = text.find("Refused a connection from origin \"" + shown + "\"");
      ASSERT_NE(at, std::string::npos) << text;
      const std::size_t lineStart = text.rfind('\n', at) + 1;  // npos + 1 is 0
      EXPECT_NE(text.substr(lineStart, at - lineStart).find("[ WARN]"), std::string::npos);
    } else {
      EXPECT_TRUE(log.waitFor("origin: " + shown + ", resource: ", std::chrono::seconds(10))) << log.text();
    }
    service.stop();
    EXPECT_EQ(log.text().find("S3cr3t"), std::string::npos) << log.text();
  }
  std::filesystem::remove(listFile);
}

// Fails if a second service on a taken port, or one that never ran its loop, hangs or crashes
// when stopped and destroyed.
TEST(MediaSocketLifecycle, FailedListenAndUnrunServiceStopCleanly) {
  WebSocketPPService first("WebSocketService", 0);
  const uint16_t port = startListening(first);
  ASSERT_NE(port, 0);
  {
    WebSocketPPService clash("WebSocketService", port);
    EXPECT_EQ(startListening(clash), 0);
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
