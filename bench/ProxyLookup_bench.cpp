// What one proxy lookup costs: reading a PAC answer, and evaluating a script in its own
// pactester process (the price of isolating a script that may hang), beside a direct probe of a
// local HTTP server over libcurl.
#include "HttpProxyHelper.h"
#include "PacScriptEvaluator.h"
#include "ProxyTextParsing.h"
#include "TempFolder.h"
#include "UniqueFd.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {
void BM_ParsePacAnswer(benchmark::State& state) {
  for (auto _ : state) {
    ProxySettingsMap map;
    benchmark::DoNotOptimize(
        proxytext::parsePacAnswer("BOGUS x; PROXY proxy.example.com:3128; DIRECT", map));
  }
}
BENCHMARK(BM_ParsePacAnswer);

void BM_EvaluatePacScript(benchmark::State& state) {
  const tltest::TempFolder folder("bench-pac");
  const std::string path = folder.path() + "/proxy.pac";
  std::ofstream(path) << "function FindProxyForURL(url, host) {\n"
                         "  if (isPlainHostName(host) || dnsDomainIs(host, '.corp')) return 'DIRECT';\n"
                         "  return 'PROXY proxy.example.com:3128; DIRECT';\n}\n";
  for (auto _ : state) {
    const PacEvaluation result = evaluatePacFile(path, "http://tunnel.example.com",
                                                 "tunnel.example.com", std::chrono::seconds(5));
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
}
BENCHMARK(BM_EvaluatePacScript)->Unit(benchmark::kMillisecond);

// A server that answers every request with 200 and closes, as the web server's probe path does.
class OkServer {
 public:
  OkServer() {
    mFd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(mFd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(mFd.get(), 64);
    socklen_t len = sizeof addr;
    getsockname(mFd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    mThread = std::thread([this] {
      while (!mStop) {
        const int c = accept(mFd.get(), nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!write(c, reply, sizeof reply - 1);
        close(c);
      }
    });
  }
  ~OkServer() {
    mStop = true;
    // The listening socket closes only after the thread that accepts on it has ended.
    shutdown(mFd.get(), SHUT_RDWR);
    mThread.join();
  }
  int port() const { return mPort; }

 private:
  tl::platform::UniqueFd mFd;
  int mPort = 0;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

void BM_DirectProbe(benchmark::State& state) {
  OkServer server;
  for (auto _ : state) {
    bool needs407 = false;
    if (queryDirectHttpConnection("127.0.0.1", "/tunnel/TLS/SIP/5061", needs407, server.port()) != 0)
      state.SkipWithError("probe failed");
  }
}
BENCHMARK(BM_DirectProbe)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
  // The probes log every step; keep those lines out of the user's folder (this one goes at exit).
  if (!std::getenv("XDG_DATA_HOME")) setenv("XDG_DATA_HOME", tltest::makeTempDir("bench-home").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
