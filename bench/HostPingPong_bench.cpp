// "ping"/"pong" round trips per second through KVTAHostApp beside a minimal echo program doing the
// same framing (HostEcho.cpp), and the start-up time to the first "pong" of each. Both programs
// run with their per-user folders in a temporary folder, so the host writes its log as it does
// when a browser starts it. Runs alternate host and echo in pairs; start-up is not part of the
// round-trip figure (each program is started once and answers one ping before the runs).
//   bench_hostapp [pairs] [round trips per run] [starts per run]
#include "BenchPairs.h"
#include "HostProcess.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char* const kPing = R"({"target":"host","name":"ping"})";

// Round trips per second over `roundTrips` pings to a running program; 0 when it stops answering.
double roundTripsPerSecond(hosttest::HostProcess& program, int roundTrips) {
  const auto start = Clock::now();
  for (int i = 0; i < roundTrips; ++i) {
    if (!program.send(kPing) || !program.readFrame()) return 0;
  }
  return roundTrips / std::chrono::duration<double>(Clock::now() - start).count();
}

// Median milliseconds from starting the program to reading its first "pong"; it is then closed
// and reaped outside the timed part.
double startupMillis(const std::string& program, const std::string& xdg, int starts) {
  std::vector<double> millis;
  for (int i = 0; i < starts; ++i) {
    const auto start = Clock::now();
    hosttest::HostProcess process(program, program, xdg);
    if (!process.send(kPing) || !process.readFrame()) return 0;
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    process.closeInput();
    process.waitExit();
  }
  return bench::spreadOf(millis).median;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 7;
  const int roundTrips = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
  char pattern[] = "/tmp/bench-hostapp-XXXXXX";
  const std::string base = ::mkdtemp(pattern);
  const std::string xdg = base + "/xdg";
  boost::filesystem::create_directories(xdg);
  const std::string link =
      hosttest::linkHostInVersionFolder(KVTAHOSTAPP_PATH, base + "/install", "7.8.9");

  double pingpong = 0;
  {
    hosttest::HostProcess host(link, link, xdg);
    hosttest::HostProcess echo(ECHO_PATH, ECHO_PATH, xdg);
    // Unmeasured: start-up and the first answers.
    if (roundTripsPerSecond(host, 100) == 0 || roundTripsPerSecond(echo, 100) == 0) {
      std::fprintf(stderr, "a program did not answer\n");
      return 1;
    }
    const auto ratios = bench::runPairs(
        "pingpong", "round trips/s", pairs, [&] { return roundTripsPerSecond(host, roundTrips); },
        [&] { return roundTripsPerSecond(echo, roundTrips); });
    pingpong = bench::spreadOf(ratios).median;
    host.closeInput();
    echo.closeInput();
    host.waitExit();
    echo.waitExit();
  }
  // The ratio of times: host start-up / echo start-up, lower is better.
  const auto startup = bench::runPairs(
      "startup", "ms (median of starts)", pairs, [&] { return startupMillis(link, xdg, starts); },
      [&] { return startupMillis(ECHO_PATH, xdg, starts); });
  boost::filesystem::remove_all(base);
  std::printf("%s\n", bench::ratioLine("pingpong", pingpong, ">=", 0.8).c_str());
  std::printf("%s\n", bench::ratioLine("startup", bench::spreadOf(startup).median, "<=", 1.5).c_str());
  return 0;
}
