#pragma once

// Real UDP peers on 127.0.0.1 for the SIP OPTIONS probe's tests (included by the probe's, the
// auto-discovery delegate's and the call client's tests).

#include "ChildProcess.h"
#include "ChildStop.h"
#include "ServerLoop.h"
#include "UniqueFd.h"
#include "WaitUntil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace siptest {

inline int openLoopbackUdp(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

inline uint16_t boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A port that nothing listens on (bound once to find it, then let go).
inline uint16_t freeUdpPort() {
  int fd = openLoopbackUdp(0);
  if (fd < 0) throw std::runtime_error("bind failed");
  uint16_t port = boundPort(fd);
  ::close(fd);
  return port;
}

// The Call-ID value of a SIP message (empty when it has none).
inline std::string callIdOf(const std::string& message) {
  const std::string name = "\r\nCall-I";  // "Call-Id" as we send it, "Call-ID" as sipp echoes it
  std::size_t start = message.find(name);
  if (start == std::string::npos) return {};
  start = message.find(':', start);
  std::size_t end = message.find("\r\n", start);
  std::string value = message.substr(start + 1, end - start - 1);
  while (!value.empty() && value.front() == ' ') value.erase(value.begin());
  return value;
}

// A 200 OK that echoes the request's Call-ID.
inline std::string okAnswerTo(const std::string& request) {
  return "SIP/2.0 200 OK\r\nCall-ID: " + callIdOf(request) +
         "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

// A UDP socket on 127.0.0.1 that records every datagram and, when a responder is given, sends
// its answer back (from its own port, or from a second socket when replyFromOtherPort is set);
// on `port` when given (a fixed one, as SIP's 5060), else on a free one.
class UdpPeer {
 public:
  using Responder = std::function<std::string(const std::string& request)>;

  explicit UdpPeer(Responder responder = {}, bool replyFromOtherPort = false, uint16_t port = 0)
      : mResponder(std::move(responder)) {
    mFd.reset(openLoopbackUdp(port));
    if (!mFd.valid()) throw std::runtime_error("bind failed");
    mPort = boundPort(mFd.get());
    if (replyFromOtherPort) mOtherFd.reset(openLoopbackUdp(0));
    mLoop.emplace(mFd.get(), [this] { receiveOne(); });
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return mPort; }
  std::vector<std::string> requests() const { return mRequests.all(); }

 private:
  void receiveOne() {
    char buffer[8192];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(mFd.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    const std::string request(buffer, static_cast<std::size_t>(n));
    mRequests.add(request);
    if (!mResponder) return;
    const std::string answer = mResponder(request);
    if (answer.empty()) return;
    ::sendto(mOtherFd.valid() ? mOtherFd.get() : mFd.get(), answer.data(), answer.size(), 0,
             reinterpret_cast<sockaddr*>(&from), length);
  }

  tl::platform::UniqueFd mFd;
  tl::platform::UniqueFd mOtherFd;
  uint16_t mPort = 0;
  Responder mResponder;
  tltest::RequestLog mRequests;
  std::optional<tltest::ServerLoop> mLoop;  // last: joined before the fields it serves go
};

// sipp answering OPTIONS with 200 OK on 127.0.0.1:port(), started and stopped with the object.
class SippPeer {
 public:
  explicit SippPeer(const std::string& scenario) {
    mPort = freeUdpPort();
    const std::string port = std::to_string(mPort);
    using tl::platform::ChildProcess;
    ChildProcess::Options options;
    options.argv = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", port,
                    "-nostdin", "-timeout", "120s"};
    options.searchPath = true;
    options.input = options.output = options.error = ChildProcess::Stream::null();
    options.workingFolder = "/tmp";
    int error = 0;
    mSipp = ChildProcess::start(options, error);
    if (!mSipp) return;
    // Ready once sipp holds the port: our own bind then fails. A sipp that ended is no peer.
    bool ended = false;
    const bool settled = tltest::waitUntil(
        [&] {
          const int fd = openLoopbackUdp(mPort);
          if (fd < 0 && errno == EADDRINUSE) return true;
          if (fd >= 0) ::close(fd);
          ended = mSipp->waitFor(std::chrono::milliseconds(0)).has_value();
          return ended;
        },
        std::chrono::seconds(10));
    mReady = settled && !ended;
    if (ended) mSipp.reset();
  }
  ~SippPeer() {
    if (mSipp) tltest::stopChild(*mSipp, "sipp");
  }
  SippPeer(const SippPeer&) = delete;
  SippPeer& operator=(const SippPeer&) = delete;

  bool running() const { return mSipp && mReady; }
  uint16_t port() const { return mPort; }

 private:
  std::optional<tl::platform::ChildProcess> mSipp;  // stopped on destruction
  bool mReady = false;
  uint16_t mPort = 0;
};

// The sipp scenario that answers OPTIONS with 200 OK.
std::string sippScenario();

}  // namespace siptest
