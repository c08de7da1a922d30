// The host's media socket while the host has no descriptors left: pages keep connecting, every
// accept fails, and the accept loop must wait between tries instead of spinning. Prints the CPU
// time the host uses per second of wall time in that state (a spinning loop uses a whole core).
//
// Opens the fixed port 9010: scripts/bench-goals.sh runs it in a network namespace of its own.
#include "NativeMessagingPeer.h"
#include "TempFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Pages that connect and send their handshake; each one the host cannot accept stays queued.
constexpr int kWaitingPages = 40;
// Descriptors left to the host beyond those it holds once its media socket listens.
constexpr std::size_t kSpareDescriptors = 8;
// The span over which CPU time is compared with wall time.
constexpr auto kMeasured = 2s;

class RawPage {
 public:
  RawPage() : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9010);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (mFd < 0 || ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    mConnected = ::send(mFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~RawPage() {
    if (mFd >= 0) ::close(mFd);
  }
  RawPage(const RawPage&) = delete;
  RawPage& operator=(const RawPage&) = delete;
  bool connected() const { return mConnected; }

 private:
  int mFd;
  bool mConnected = false;
};

// CPU time (user and system) the process has used so far, in seconds.
double cpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14; ++i) fields >> field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t openDescriptors(int pid) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace

int main() {
  const std::string xdg = tltest::makeTempDir("bench-acceptbackoff");
  NativeMessagingPeer host(KVTAHOSTAPP_PATH, {"XDG_DATA_HOME=" + xdg, "XDG_RUNTIME_DIR=" + xdg});
  if (!host.started() || !host.send(R"({"target":"host","name":"ping"})") || !host.waitForText("\"pong\"", 10s) ||
      !host.send(R"({"target":"host","name":"onCallbacksRegistered"})") ||
      !host.waitForText("\"pluginInited\"", 20s)) {
    std::fprintf(stderr, "the host did not bring its media socket up\n");
    return 1;
  }
  const std::size_t open = openDescriptors(host.pid()) + kSpareDescriptors;
  const rlimit limit{open, open};
  if (::prlimit(host.pid(), RLIMIT_NOFILE, &limit, nullptr) != 0) {
    std::perror("prlimit");
    return 1;
  }
  std::vector<std::unique_ptr<RawPage>> pages;
  for (int i = 0; i < kWaitingPages; ++i) {
    pages.push_back(std::make_unique<RawPage>());
    if (!pages.back()->connected()) {
      std::fprintf(stderr, "page %d could not connect\n", i);
      return 1;
    }
  }
  // Let the host use up its spare descriptors and reach the failing accepts.
  std::this_thread::sleep_for(500ms);
  const double cpuBefore = cpuSeconds(host.pid());
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kMeasured);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallBefore;
  const double ratio = (cpuSeconds(host.pid()) - cpuBefore) / wall.count();
  std::printf("host CPU while no descriptor is left: %.3f s of %.3f s\n", ratio * wall.count(), wall.count());
  std::printf("RATIO accept_backoff_cpu_per_wall %.3f goal < 0.25\n", ratio);
  pages.clear();
  host.closeInput();
  host.waitExit(20s);
  return 0;
}
