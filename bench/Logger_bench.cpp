// Log lines per second through TLLogger from 1 and 4 threads, beside a plain write() of the same
// lines to a file, so the logger's own cost (formatting, the per-line lock, the flush) shows as a
// ratio.  Usage: bench_logger [lines per thread]
#include "TLLogger.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

template <typename Body>
double linesPerSecond(int threads, int linesPerThread, Body body) {
  std::vector<std::thread> workers;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < linesPerThread; ++i) body(t, i);
    });
  }
  for (auto& w : workers) w.join();
  std::chrono::duration<double> elapsed = Clock::now() - start;
  return threads * linesPerThread / elapsed.count();
}

const std::string kText = "Call statistics received for stream 3, bitrate 1536 kbps, loss 0.2%";

}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string dir = (boost::filesystem::temp_directory_path() /
                     boost::filesystem::unique_path("tl-bench-%%%%%%"))
                        .string();
  boost::filesystem::create_directories(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);

  // The same bytes a logger line carries, pre-formatted, written with one write() each.
  std::string plainLine = TLLogger::formatLine(1234, boost::posix_time::microsec_clock::local_time(),
                                               TL_DEBUG, "bench", "[Logger_bench.cpp:42 - main]\t" + kText);
  int fd = ::open((dir + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }

  std::printf("%-8s %16s %16s %8s\n", "threads", "TLLogger lines/s", "write() lines/s", "ratio");
  for (int threads : {1, 4}) {
    double logger = linesPerSecond(threads, lines, [](int t, int i) {
      TL_DEBUG_LOG("bench", kText << " " << t << ":" << i);
    });
    double plain = linesPerSecond(threads, lines, [&](int, int) {
      if (::write(fd, plainLine.data(), plainLine.size()) < 0) std::abort();
    });
    std::printf("%-8d %16.0f %16.0f %8.2f\n", threads, logger, plain, plain / logger);
  }
  ::close(fd);
  boost::filesystem::remove_all(dir);
  return 0;
}
