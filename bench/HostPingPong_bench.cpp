// Prints: "ping"/"pong" round trips per second through KVTAHostApp and through a minimal echo
// program doing the same framing, their ratio, and the host's start-up time to its first "pong".
//   bench_hostapp [round trips] [starts]
#include "HostProcess.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char* const kPing = R"({"target":"host","name":"ping"})";

double roundTripsPerSecond(const std::string& program, const std::string& argv0, const std::string& xdg,
                           int roundTrips) {
  hosttest::HostProcess host(program, argv0, xdg);
  host.send(kPing);  // start-up is not part of this figure
  if (!host.readFrame()) return 0;
  auto start = Clock::now();
  for (int i = 0; i < roundTrips; ++i) {
    host.send(kPing);
    if (!host.readFrame()) return 0;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  host.closeInput();
  host.waitExit();
  return roundTrips / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int roundTrips = argc > 1 ? std::atoi(argv[1]) : 20000;
  int starts = argc > 2 ? std::atoi(argv[2]) : 20;
  char pattern[] = "/tmp/bench-hostapp-XXXXXX";
  std::string base = ::mkdtemp(pattern);
  std::string xdg = base + "/xdg";
  boost::filesystem::create_directories(xdg);
  std::string link = hosttest::linkHostInVersionFolder(KVTAHOSTAPP_PATH, base + "/install", "7.8.9");

  double host = roundTripsPerSecond(link, link, xdg, roundTrips);
  double echo = roundTripsPerSecond(ECHO_PATH, ECHO_PATH, xdg, roundTrips);
  std::printf("round trips per second: host %.0f, echo %.0f, host/echo %.3f\n", host, echo,
              echo > 0 ? host / echo : 0.0);

  std::vector<double> startupMs;
  for (int i = 0; i < starts; ++i) {
    auto start = Clock::now();
    hosttest::HostProcess process(link, link, xdg);
    process.send(kPing);
    if (!process.readFrame()) break;
    startupMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    process.closeInput();
    process.waitExit();
  }
  if (!startupMs.empty()) {
    std::sort(startupMs.begin(), startupMs.end());
    std::printf("start-up to first pong over %zu starts: median %.2f ms, min %.2f ms, max %.2f ms\n",
                startupMs.size(), startupMs[startupMs.size() / 2], startupMs.front(), startupMs.back());
  }
  boost::filesystem::remove_all(base);
  return 0;
}
