// The host's media socket while the host has no descriptors left: pages keep connecting, every
// accept fails, and the accept loop must wait between tries instead of spinning. Prints the CPU
// time the host uses per second of wall time in that state (a spinning loop uses a whole core).
//
// Opens the fixed port 9010: scripts/bench-goals.sh runs it in a network namespace of its own.
#include "DescriptorLimit.h"
#include "NativeMessagingPeer.h"
#include "RawPageConnection.h"
#include "TempFolder.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  if (!tltest::leaveSpareDescriptors(host.pid(), kSpareDescriptors)) {
    std::perror("prlimit");
    return 1;
  }
  std::vector<std::unique_ptr<tltest::RawPageConnection>> pages;
  for (int i = 0; i < kWaitingPages; ++i) {
    pages.push_back(std::make_unique<tltest::RawPageConnection>(true));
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
