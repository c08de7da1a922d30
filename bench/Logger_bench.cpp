// Log lines per second through TLLogger from 1 and 4 threads, against the anchor: a plain write()
// of the same bytes, one write() per line on an O_APPEND file in the same folder, from the same
// number of threads. Each pair runs both sides once (the side that goes first alternates), and
// the figures are the median, minimum and maximum over the pairs.
// Usage: bench_logger [pairs] [lines per run]
#include "TLLogger.h"

#include <boost/filesystem.hpp>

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

struct Summary {
  double median, min, max;
};

Summary summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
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
  const int pairs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 9);
  // Small enough that every pair's lines stay far below the log file's size limit.
  const int linesPerRun = argc > 2 ? std::atoi(argv[2]) : 40000;
  std::string dir = (boost::filesystem::temp_directory_path() /
                     boost::filesystem::unique_path("tl-bench-%%%%%%"))
                        .string();
  boost::filesystem::create_directories(dir);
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
  const uint64_t loggerStart = boost::filesystem::file_size(logger.getLogFilePath());

  struct Config {
    const char* name;
    int threads;
    double goal;
    std::vector<double> loggerRuns, anchorRuns, ratios;
  };
  std::vector<Config> configs = {{"logger_1thread", 1, 0.7, {}, {}, {}},
                                 {"logger_4threads", 4, 0.9, {}, {}, {}}};
  uint64_t linesWritten = 0;
  for (int pair = 0; pair < pairs; ++pair) {
    for (Config& c : configs) {
      const int perThread = linesPerRun / c.threads;
      double loggerRate = 0, anchorRate = 0;
      if (pair % 2 == 0) {
        loggerRate = linesPerSecond(c.threads, perThread, loggerLine);
        anchorRate = linesPerSecond(c.threads, perThread, anchorBody);
      } else {
        anchorRate = linesPerSecond(c.threads, perThread, anchorBody);
        loggerRate = linesPerSecond(c.threads, perThread, loggerLine);
      }
      linesWritten += static_cast<uint64_t>(perThread) * c.threads;
      c.loggerRuns.push_back(loggerRate);
      c.anchorRuns.push_back(anchorRate);
      c.ratios.push_back(loggerRate / anchorRate);
    }
  }
  ::close(fd);

  // Both files must hold the same number of lines, or the logger skipped work (a size limit).
  const uint64_t loggerBytes = boost::filesystem::file_size(logger.getLogFilePath()) - loggerStart;
  const uint64_t anchorBytes = boost::filesystem::file_size(dir + "/anchor.log");
  // Lines differ by a few bytes at most (a thread id of another width, a time without fraction).
  const uint64_t slack = linesWritten * 8;
  const bool sameWork = anchorBytes == linesWritten * line.size() &&
                        loggerBytes + slack >= anchorBytes && loggerBytes <= anchorBytes + slack;
  boost::filesystem::remove_all(dir);

  std::printf("%d pairs of %d lines per run; line of %zu bytes; logger wrote %llu bytes, anchor %llu\n",
              pairs, linesPerRun, line.size(), static_cast<unsigned long long>(loggerBytes),
              static_cast<unsigned long long>(anchorBytes));
  std::printf("%-16s %28s %28s %22s\n", "", "TLLogger lines/s med (min-max)",
              "write() lines/s med (min-max)", "ratio med (min-max)");
  for (const Config& c : configs) {
    Summary l = summarize(c.loggerRuns), a = summarize(c.anchorRuns), r = summarize(c.ratios);
    std::printf("%-16s %10.0f (%7.0f-%7.0f) %10.0f (%7.0f-%7.0f) %6.2f (%4.2f-%4.2f)\n", c.name,
                l.median, l.min, l.max, a.median, a.min, a.max, r.median, r.min, r.max);
  }
  if (!sameWork) {
    std::printf("the logger's file does not hold the anchor's lines: the figures are not comparable\n");
    return 1;
  }
  for (const Config& c : configs) {
    std::printf("RATIO %s %.2f goal >= %.1f\n", c.name, summarize(c.ratios).median, c.goal);
  }
  return 0;
}
