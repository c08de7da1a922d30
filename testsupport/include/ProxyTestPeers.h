#pragma once
// Real peers for the proxy tests, started and stopped by the tests on 127.0.0.1: a small HTTP
// server of our own (stands in for the web server's tunnel paths and serves proxy scripts) and
// squid with Basic authentication.

#include "ChildProcess.h"
#include "ServerLoop.h"
#include "UniqueFd.h"
#include "WaitUntil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tltest {

inline int spawnWait(std::vector<std::string> args) {
  tl::platform::ChildProcess::Options options;
  options.argv = std::move(args);
  int error = 0;
  std::optional<tl::platform::ChildProcess> child = tl::platform::ChildProcess::start(options, error);
  if (!child) return -1;
  const tl::platform::ChildProcess::Outcome outcome = child->wait();
  return outcome.kind == tl::platform::ChildProcess::Outcome::Kind::Exited ? outcome.exitCode : -1;
}

inline bool canConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

inline uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// One request per connection, answered by the handler; records the request lines it saw.
class TestHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string headers;  // extra header lines, each ending in "\r\n"
  };
  // (request target, all request header text) -> reply
  using Handler = std::function<Reply(const std::string& target, const std::string& head)>;

  // address: a loopback address ("127.0.0.1", "127.0.0.2"...), so that several servers can
  // stand on one fixed port.
  explicit TestHttpServer(Handler handler, uint16_t port = 0, const char* address = "127.0.0.1")
      : mHandler(std::move(handler)) {
    mListen.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    setsockopt(mListen.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    if (bind(mListen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(mListen.get(), 16) != 0) {
      throw std::runtime_error(std::string("cannot listen on ") + address + ":" + std::to_string(port));
    }
    socklen_t len = sizeof addr;
    getsockname(mListen.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    mLoop.emplace(mListen.get(), [this] { acceptOne(); });
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const { return mPort; }
  std::vector<std::string> requests() const { return mRequests.all(); }

 private:
  void acceptOne() {
    const tl::platform::UniqueFd client(accept4(mListen.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.valid()) serve(client.get());
  }
  void serve(int client) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, n);
    }
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    mRequests.add(head.substr(0, head.find("\r\n")));
    const Reply reply = mHandler(target, head);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\nConnection: close\r\n" +
                      reply.headers + "\r\n" + reply.body;
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = send(client, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += n;
    }
  }

  Handler mHandler;
  tl::platform::UniqueFd mListen;
  uint16_t mPort = 0;
  RequestLog mRequests;
  std::optional<ServerLoop> mLoop;  // last: joined before the fields it serves go
};

// squid on a free 127.0.0.1 port, with Basic authentication against an htpasswd file of one
// user; its configuration, logs and pid live in a private folder.
class SquidPeer {
 public:
  enum class Offer {
    Basic,
    // Negotiate first, then Basic, as company proxies often do; the Negotiate helper refuses
    // every token (there is no Kerberos here), so only Basic can succeed.
    NegotiateAndBasic,
  };

  SquidPeer(const std::string& folder, const std::string& user, const std::string& password,
            Offer offer = Offer::Basic)
      : mFolder(folder), mOffer(offer) {
    if (spawnWait({"/usr/bin/htpasswd", "-b", "-c", mFolder + "/htpasswd", user, password}) != 0)
      throw std::runtime_error("htpasswd failed");
    if (mOffer == Offer::NegotiateAndBasic) {
      std::ofstream(mFolder + "/negotiate.sh")
          << "#!/bin/sh\nwhile read line; do echo 'BH no Kerberos here'; done\n";
      chmod((mFolder + "/negotiate.sh").c_str(), 0755);
    }
    for (int attempt = 0; attempt < 3 && !mSquid; ++attempt) start();
    if (!mSquid) throw std::runtime_error("squid did not start; see " + mFolder + "/cache.log");
  }
  ~SquidPeer() = default;
  SquidPeer(const SquidPeer&) = delete;
  SquidPeer& operator=(const SquidPeer&) = delete;
  uint16_t port() const { return mPort; }
  std::string address() const { return "127.0.0.1:" + std::to_string(mPort); }

 private:
  void start() {
    mPort = freePort();
    {
      std::ofstream conf(mFolder + "/squid.conf");
      conf << "http_port 127.0.0.1:" << mPort << "\n"
           << "pid_filename " << mFolder << "/squid.pid\n"
           << "cache_log " << mFolder << "/cache.log\n"
           << "access_log none\ncache_store_log none\ncache deny all\ncache_mem 8 MB\n"
           << "coredump_dir " << mFolder << "\n"
           << "netdb_filename none\nicp_port 0\nhtcp_port 0\nshutdown_lifetime 0 seconds\n"
           << "pinger_enable off\n";
      // squid offers the schemes in the order they are configured.
      if (mOffer == Offer::NegotiateAndBasic)
        conf << "auth_param negotiate program " << mFolder << "/negotiate.sh\n"
             << "auth_param negotiate children 1 startup=1 idle=1\n";
      conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << mFolder << "/htpasswd\n"
           << "auth_param basic realm tellurion-test\n"
           << "auth_param basic children 2 startup=1 idle=1\n"
           << "acl authenticated proxy_auth REQUIRED\n"
           << "http_access allow authenticated\nhttp_access deny all\n";
    }
    // squid refuses to keep root rights: as root it runs as "proxy", which must own the folder.
    if (geteuid() == 0) {
      if (const passwd* pw = getpwnam("proxy")) {
        for (const char* name : {"", "/squid.conf", "/htpasswd", "/negotiate.sh"})
          (void)!chown((mFolder + name).c_str(), pw->pw_uid, pw->pw_gid);
      }
      chmod(mFolder.c_str(), 0755);
    }
    using tl::platform::ChildProcess;
    ChildProcess::Options options;
    options.argv = {"/usr/sbin/squid", "-N", "-f", mFolder + "/squid.conf"};
    options.output = options.error = ChildProcess::Stream::null();
    options.killOnDestroy = true;
    int error = 0;
    std::optional<ChildProcess> squid = ChildProcess::start(options, error);
    if (!squid) return;
    // Ready when it accepts connections; a squid that died (port taken) is retried elsewhere.
    bool ended = false;
    const bool settled = tltest::waitUntil(
        [&] {
          ended = squid->waitFor(std::chrono::milliseconds(0)).has_value();
          return ended || canConnect(mPort);
        },
        std::chrono::seconds(10));
    if (settled && !ended) mSquid = std::move(squid);
  }

  std::string mFolder;
  Offer mOffer;
  uint16_t mPort = 0;
  std::optional<tl::platform::ChildProcess> mSquid;  // killed and reaped on destruction
};

}  // namespace tltest
