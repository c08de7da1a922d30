// Log lines per second through TLLogger from 1 and 4 threads, against the anchor: a plain write()
// of the same bytes, one write() per line on an O_APPEND file in the same folder, from the same
// number of threads. Each pair runs both sides once (the side that goes first alternates), and
// the figures are the median, minimum and maximum over the pairs.
// Usage: bench_logger [pairs] [lines per run]
#include "BenchPairs.h"
#include "LogBytes.h"
#include "TLLogger.h"
#include "TempFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kText = "Call statistics received for stream 3, bitrate 1536 kbps, loss 0.2%";

// Lines per second of `threads` threads that each run `body` `linesPerThread` times. Only the
// lines are timed: the threads are started first and released together.
template <typename Body>
double linesPerSecond(int threads, int linesPerThread, Body body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < linesPerThread; ++i) body();
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  auto start = Clock::now();
  go = true;
  for (auto& w : workers) w.join();
  std::chrono::duration<double> elapsed = Clock::now() - start;
  return threads * linesPerThread / elapsed.count();
}

// The line the logger writes for the statement in loggerLine(), built once for the anchor. The
// anchor's time text is fixed: it stands for the logger's, which has the same length except in
// the rare line whose microseconds are all zero.
std::string anchorLine(int statementLine) {
  return TLLogger::formatLine(static_cast<uint64_t>(::syscall(SYS_gettid)),
                              boost::posix_time::microsec_clock::local_time(), TL_DEBUG, "bench",
                              "[Logger_bench.cpp:" + std::to_string(statementLine) + " - " +
                                  "{anonymous}::loggerLine]\t" + kText);
}

constexpr int kStatementLine = __LINE__ + 1;
void loggerLine() { TL_DEBUG_LOG("bench", kText); }

}  // namespace

int main(int argc, char** argv) {
  const int pairs = std::max(bench::kMinPairs, argc > 1 ? std::atoi(argv[1]) : 9);
  // Small enough that every pair's lines stay far below the log file's size limit.
  const int linesPerRun = argc > 2 ? std::atoi(argv[2]) : 40000;
  // Made before the logger, so that it goes only after the logger has closed its file in it.
  const std::string dir = tltest::makeTempDir("bench-logger");
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  TLLogger& logger = TLLogger::instance();
  const std::string line = anchorLine(kStatementLine);
  int fd = ::open((dir + "/anchor.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  auto anchorBody = [&] {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  };
  // Each line of the runs holds the statement's text; the logger's own lines do not.
  const std::string marker = "{anonymous}::loggerLine]\t" + kText;
  const uint64_t loggerStart = bench::logLines(logger.getLogFilePath(), marker);

  struct Config {
    const char* name;
    int threads;
    double goal;
    std::vector<double> ratios;
  };
  std::vector<Config> configs = {{"logger_1thread", 1, 0.7, {}}, {"logger_4threads", 4, 0.9, {}}};
  uint64_t linesWritten = 0;
  for (Config& c : configs) {
    const int perThread = linesPerRun / c.threads;
    c.ratios = bench::runPairs(
        c.name, "lines/s", pairs, [&] { return linesPerSecond(c.threads, perThread, loggerLine); },
        [&] { return linesPerSecond(c.threads, perThread, anchorBody); });
    // The pairs and the unrecorded pair before them.
    linesWritten += static_cast<uint64_t>(perThread) * c.threads * (c.ratios.size() + 1);
  }
  ::close(fd);

  // Both files must hold every line of the runs, counted as lines: a few bytes of slack per line
  // would hide lines that went missing (a size limit, a dropped write).
  const uint64_t loggerLines = bench::logLines(logger.getLogFilePath(), marker) - loggerStart;
  const uint64_t anchorLines = bench::logLines(dir + "/anchor.log", kText);
  // Each pair's runs and the unrecorded warm-up pair.
  const bool sameWork = loggerLines == linesWritten && anchorLines == linesWritten;

  std::printf("%llu lines of %zu bytes per side; the logger's file holds %llu of them, the anchor's %llu\n",
              static_cast<unsigned long long>(linesWritten), line.size(),
              static_cast<unsigned long long>(loggerLines), static_cast<unsigned long long>(anchorLines));
  if (!sameWork) {
    std::printf("a file does not hold every line: the figures are not comparable\n");
    return 1;
  }
  for (const Config& c : configs) {
    std::printf("%s\n", bench::ratioLine(c.name, bench::spreadOf(c.ratios).median, ">=", c.goal).c_str());
  }
  return 0;
}
