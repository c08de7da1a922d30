// "ping"/"pong" round trips per second through KVTAHostApp beside a minimal echo program doing the
// same framing (HostEcho.cpp, one read() per frame), and the start-up time to the first "pong" of
// each. Both programs run with their per-user folders in a temporary folder, so the host writes
// its log as it does when a browser starts it. Runs alternate host and echo in pairs after one
// unrecorded pair; start-up is not part of the round-trip figure (each program is started once
// and answers pings before the runs).
//
// Round trips are measured in two placements, each with programs of its own:
// - one processor for the benchmark and both programs: every message is a switch between two
//   processes on a running processor, so the figure is the programs' own work per message;
// - the benchmark on one processor and the programs on another: what a page sees, where each
//   message wakes the other processor, a cost that grows with the time a program spends on it.
// Start-up is measured against the C++ echo (the goal) and an echo written in C, which loads no
// C++ runtime (reported).
//   bench_hostapp [pairs] [round trips per run] [starts per run]
#include "BenchCpus.h"
#include "BenchPairs.h"
#include "HostProcess.h"
#include "TempFolder.h"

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

// The median ratio of host / echo round trips with the programs started on `programCore` and the
// benchmark then kept on `benchCore`; 0 when a program does not answer or the placement fails.
double pingPong(const char* name, const std::string& host, const std::string& xdg, int programCore,
                int benchCore, int pairs, int roundTrips) {
  if (!bench::pinCurrentThread(programCore)) return 0;
  hosttest::HostProcess hostProcess(host, host, xdg);
  hosttest::HostProcess echo(ECHO_PATH, ECHO_PATH, xdg);
  if (!bench::pinCurrentThread(benchCore)) return 0;
  std::printf("%s: benchmark on processor %d, programs on processor %d\n", name, benchCore, programCore);
  if (roundTripsPerSecond(hostProcess, 100) == 0 || roundTripsPerSecond(echo, 100) == 0) {
    std::fprintf(stderr, "a program did not answer\n");
    return 0;
  }
  const auto ratios = bench::runPairs(
      name, "round trips/s", pairs, [&] { return roundTripsPerSecond(hostProcess, roundTrips); },
      [&] { return roundTripsPerSecond(echo, roundTrips); });
  hostProcess.closeInput();
  echo.closeInput();
  hostProcess.waitExit();
  echo.waitExit();
  return bench::spreadOf(ratios).median;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
  const int roundTrips = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  const std::vector<int> cores = bench::lastCores(2);
  if (cores.size() < 2) {
    std::fprintf(stderr, "needs two processors\n");
    return 1;
  }
  const std::string base = tltest::makeTempDir("bench-hostapp");
  const std::string xdg = base + "/xdg";
  boost::filesystem::create_directories(xdg);
  const std::string link =
      hosttest::linkHostInVersionFolder(KVTAHOSTAPP_PATH, base + "/install", "7.8.9");

  const double oneCpu = pingPong("pingpong_1cpu", link, xdg, cores[0], cores[0], pairs, roundTrips);
  const double twoCpus = pingPong("pingpong_2cpus", link, xdg, cores[0], cores[1], pairs, roundTrips);
  if (oneCpu == 0 || twoCpus == 0) return 1;
  // Start-up is left to the system's placement, as a browser starts the host.
  sched_setaffinity(0, sizeof allowed, &allowed);
  // The ratio of times: host start-up / echo start-up, lower is better.
  const auto startup = bench::runPairs(
      "startup", "ms (median of starts)", pairs, [&] { return startupMillis(link, xdg, starts); },
      [&] { return startupMillis(ECHO_PATH, xdg, starts); });
  const auto startupC = bench::runPairs(
      "startup_c_echo", "ms (median of starts)", pairs, [&] { return startupMillis(link, xdg, starts); },
      [&] { return startupMillis(ECHO_C_PATH, xdg, starts); });
  std::printf("%s\n", bench::reportLine("pingpong_2cpus", twoCpus).c_str());
  std::printf("%s\n", bench::reportLine("startup_vs_c_echo", bench::spreadOf(startupC).median).c_str());
  std::printf("%s\n", bench::ratioLine("pingpong_1cpu", oneCpu, ">=", 0.5).c_str());
  std::printf("%s\n", bench::ratioLine("startup", bench::spreadOf(startup).median, "<=", 1.5).c_str());
  return 0;
}
