// Log lines per second through TLLogger from 1 and 4 threads, against two anchors in the same
// folder, from the same number of threads:
//   - a plain write() of the same bytes, one write() per line on an O_APPEND file (the kernel's
//     own cost of a line);
//   - what a user would pick instead: spdlog's thread-safe file sink flushed at every line (the
//     same per-line durability), its pattern laid out as our line, with the same message.
// Each pair runs both sides once (the side that goes first alternates), and the figures are the
// median, minimum and maximum over the pairs.
// Then, where it can mount one (root, bindfs), the log file on a file system that refuses room on
// the disk, as FUSE and network home folders do, from 4 threads, against a plain write() of the
// same line on an O_APPEND file there: each of the log's lines then costs one write() under its
// lock.
// First, from one thread, a line holding a 64-byte outside text from a variable (masked as free
// text) against the same line with that text as a literal: goal >= 0.5 (lines per second).
// Usage: bench_logger [pairs] [lines per run]
#include "BenchCpus.h"
#include "BenchPairs.h"
#include "LogBytes.h"
#include "LogFile.h"
#include "TLLogger.h"
#include "TempFolder.h"
#include "TestEnvironment.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// What the logger's lines are measured against (see the top of the file).
enum class Anchor { kWrite, kSpdlog };

// A literal of the code, which a statement shows as it is: these rows measure the logger, not the
// masking of outside text (the row after them does).
constexpr char kText[] = "Call statistics received for stream 3, bitrate 1536 kbps, loss 0.2%";

// Where both sides of every pair run, so that neither meets another state of the machine:
//   - the processors: thread t of a run is kept on the same processor in every run, whichever
//     side it runs (unpinned, one side's thread was moved, or met other work, more than the
//     other's, which swung the one-thread pair against spdlog by a fifth between runs);
//   - the page cache: every file the runs write is written back before each run (untimed), so no
//     run pays for the dirty pages that the runs before it left.
struct Placement {
  std::vector<int> cores;
  std::vector<std::string> files;
};
Placement gPlacement;

void settle() {
  for (const std::string& path : gPlacement.files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fdatasync(fd);
    ::close(fd);
  }
}

// Lines per second of `threads` threads that each run `body` `linesPerThread` times. Only the
// lines are timed: the threads are started first and released together.
template <typename Body>
double linesPerSecond(int threads, int linesPerThread, Body body) {
  settle();
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::vector<int>& cores = gPlacement.cores;
      if (!cores.empty()) bench::pinCurrentThread(cores[static_cast<std::size_t>(t) % cores.size()]);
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

// One line holding a 64-byte text from outside (an ordinary address, no secret in it) from a
// variable, which the statement masks as free text, against the same line with that text as a
// literal: the cost of the default for an ordinary text.
#define TL_BENCH_OUTSIDE_TEXT "https://conference.example.com:443/rooms/471/join?lang=en-US&v=1"
static_assert(sizeof(TL_BENCH_OUTSIDE_TEXT) == 64 + 1);
const std::string gOutsideText = TL_BENCH_OUTSIDE_TEXT;
void maskedLine() { TL_DEBUG_LOG("bench", "Checking proxy settings : " << gOutsideText); }
void literalLine() { TL_DEBUG_LOG("bench", "Checking proxy settings : " << TL_BENCH_OUTSIDE_TEXT); }

// The last line of a file, without its newline.
std::string lastLine(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string last;
  for (std::string line; std::getline(file, line);) last = line;
  return last;
}

// spdlog's file logger writing the line layout of ours: "<time> [tid] [DEBUG] [   bench]\t" and
// the message, flushed at every line.
std::shared_ptr<spdlog::logger> spdlogLogger(const std::string& path) {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, /*truncate=*/true);
  auto logger = std::make_shared<spdlog::logger>("bench", sink);
  logger->set_pattern("%Y-%b-%d %H:%M:%S.%f [%6t] [DEBUG] [%8n]\t%v");
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// A folder mounted over itself with bindfs in this process's own mount namespace (made before any
// thread starts; the threads and bindfs share it, nothing outside sees it); unmounted, which ends
// bindfs, when it goes.
class BindfsFolder {
 public:
  explicit BindfsFolder(const std::string& folder) : mFolder(folder) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("bindfs", "bindfs", folder.c_str(), folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    mMounted = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~BindfsFolder() {
    if (mMounted) ::umount2(mFolder.c_str(), MNT_DETACH);
  }
  BindfsFolder(const BindfsFolder&) = delete;
  BindfsFolder& operator=(const BindfsFolder&) = delete;
  bool mounted() const { return mMounted; }

 private:
  std::string mFolder;
  bool mMounted = false;
};

// The pairs on the bindfs folder `dir`, each run `linesPerRun` lines from 4 threads; empty when a
// file there does not hold every line.
std::vector<double> bindfsPairs(const std::string& dir, int pairs, int linesPerRun) {
  constexpr int kThreads = 4;
  const std::string head = anchorLine(kStatementLine).substr(0, anchorLine(kStatementLine).find('\t') + 1);
  const std::string message = "[Logger_bench.cpp:" + std::to_string(kStatementLine) + " - {anonymous}::loggerLine]\t" + kText;
  const std::string line = tl::platform::LogFile::lineText(head, message);
  tl::platform::LogFile file;
  const std::string logPath = dir + "/bindfs-log.log";
  const std::string anchorPath = dir + "/bindfs-anchor.log";
  if (file.create([&](uint32_t) { return logPath; }, uint64_t{1} << 30, {}).path != logPath) return {};
  const int fd = ::open(anchorPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  gPlacement.files = {logPath, anchorPath};
  const int perThread = linesPerRun / kThreads;
  std::vector<double> ratios = bench::runPairs(
      "logger_bindfs_4threads", "lines/s", pairs,
      [&] { return linesPerSecond(kThreads, perThread, [&] { file.append(head, message); }); },
      [&] {
        return linesPerSecond(kThreads, perThread, [&] {
          if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        });
      });
  ::close(fd);
  (void)file.close(std::chrono::seconds(10));
  const uint64_t lines = static_cast<uint64_t>(perThread) * kThreads * (ratios.size() + 1);
  if (bench::logLines(logPath, message) != lines || bench::logLines(anchorPath, message) != lines) {
    std::printf("a file on the bindfs mount does not hold every line: the figures are not comparable\n");
    return {};
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = std::max(bench::kMinPairs, argc > 1 ? std::atoi(argv[1]) : 9);
  // Small enough that the logger's lines of all four comparisons (ten runs each) stay below the
  // log file's size limit.
  const int linesPerRun = argc > 2 ? std::atoi(argv[2]) : 30000;
  // Each line there passes through the bindfs program: tens of microseconds.
  const int bindfsLinesPerRun = argc > 3 ? std::atoi(argv[3]) : 2000;
  const std::string bindfsDir = tltest::makeTempDir("bench-logger-bindfs");
  // Mounted while this process has one thread.
  const BindfsFolder bindfs(bindfsDir);
  // Made before the logger, so that it goes only after the logger has closed its file in it.
  const std::string dir = tltest::makeTempDir("bench-logger");
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  TLLogger::instance();
  const std::string line = anchorLine(kStatementLine);
  int fd = ::open((dir + "/anchor.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  auto anchorBody = [&] {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  };
  const std::string spdlogPath = dir + "/spdlog.log";
  const std::shared_ptr<spdlog::logger> spdlogger = spdlogLogger(spdlogPath);
  // The message our statement passes: its call site's prefix, then the text.
  const std::string message = "[Logger_bench.cpp:" + std::to_string(kStatementLine) + " - {anonymous}::loggerLine]\t" + kText;
  auto spdlogBody = [&] { spdlogger->debug(message); };
  // Each line of the runs holds the statement's text; the logger's own lines do not.
  const std::string marker = std::string("{anonymous}::loggerLine]\t") + kText;
  gPlacement.cores = bench::lastCores(4);
  gPlacement.files = {tltest::openLogPath(), dir + "/anchor.log", spdlogPath};
  const uint64_t loggerStart = bench::logLines(tltest::openLogPath(), marker);

  struct Config {
    const char* name;
    int threads;
    Anchor anchor;
    double goal;  // 0: reported, without a goal
    std::vector<double> ratios;
  };
  // Four threads writing at once queue on the file's lock, as spdlog's queue on its own: the
  // goal is spdlog's figure; the plain write()s, which queue on nothing of ours, are reported.
  std::vector<Config> configs = {{"logger_1thread", 1, Anchor::kWrite, 0.7, {}},
                                 {"logger_4threads", 4, Anchor::kWrite, 0, {}},
                                 {"logger_vs_spdlog_1thread", 1, Anchor::kSpdlog, 1.0, {}},
                                 {"logger_vs_spdlog_4threads", 4, Anchor::kSpdlog, 1.1, {}}};
  // Every line of these rows goes into the logger's file: a third of the lines keeps the file
  // below its size limit.
  const int maskedPerRun = std::max(1, linesPerRun / 3);
  const uint64_t outsideStart = bench::logLines(tltest::openLogPath(), TL_BENCH_OUTSIDE_TEXT);
  const std::vector<double> maskedRatios = bench::runPairs(
      "outside_text_masked", "lines/s", pairs, [&] { return linesPerSecond(1, maskedPerRun, maskedLine); },
      [&] { return linesPerSecond(1, maskedPerRun, literalLine); });
  const uint64_t outsideLines = bench::logLines(tltest::openLogPath(), TL_BENCH_OUTSIDE_TEXT) - outsideStart;
  uint64_t linesWritten = 0;
  uint64_t anchorLinesWritten = 0;
  uint64_t spdlogLinesWritten = 0;
  for (Config& c : configs) {
    const int perThread = linesPerRun / c.threads;
    c.ratios = bench::runPairs(
        c.name, "lines/s", pairs, [&] { return linesPerSecond(c.threads, perThread, loggerLine); },
        [&] {
          return c.anchor == Anchor::kWrite ? linesPerSecond(c.threads, perThread, anchorBody)
                                            : linesPerSecond(c.threads, perThread, spdlogBody);
        });
    // The pairs and the unrecorded pair before them.
    const uint64_t lines = static_cast<uint64_t>(perThread) * c.threads * (c.ratios.size() + 1);
    linesWritten += lines;
    (c.anchor == Anchor::kWrite ? anchorLinesWritten : spdlogLinesWritten) += lines;
  }
  ::close(fd);

  // Both files must hold every line of the runs, counted as lines: a few bytes of slack per line
  // would hide lines that went missing (a size limit, a dropped write).
  const uint64_t loggerLines = bench::logLines(tltest::openLogPath(), marker) - loggerStart;
  const uint64_t anchorLines = bench::logLines(dir + "/anchor.log", kText);
  const uint64_t spdlogLines = bench::logLines(spdlogPath, message);
  // Each pair's runs and the unrecorded warm-up pair.
  const bool sameWork = loggerLines == linesWritten && anchorLines == anchorLinesWritten &&
                        spdlogLines == spdlogLinesWritten;

  std::printf("%llu lines of %zu bytes by the logger, which its file holds %llu of; the anchor's file holds %llu of "
              "%llu, spdlog's %llu of %llu\n",
              static_cast<unsigned long long>(linesWritten), line.size(),
              static_cast<unsigned long long>(loggerLines), static_cast<unsigned long long>(anchorLines),
              static_cast<unsigned long long>(anchorLinesWritten), static_cast<unsigned long long>(spdlogLines),
              static_cast<unsigned long long>(spdlogLinesWritten));
  // The two layouts side by side, to show that both sides write the same line.
  std::printf("logger: %s", line.c_str());
  std::printf("spdlog: %s\n", lastLine(spdlogPath).c_str());
  if (outsideLines != static_cast<uint64_t>(maskedPerRun) * 2 * (maskedRatios.size() + 1)) {
    std::printf("the log does not hold every line of the masked and literal rows, each as it was streamed\n");
    return 1;
  }
  if (!sameWork) {
    std::printf("a file does not hold every line: the figures are not comparable\n");
    return 1;
  }
  std::vector<double> bindfsRatios;
  if (bindfs.mounted()) {
    bindfsRatios = bindfsPairs(bindfsDir, pairs, bindfsLinesPerRun);
  } else {
    std::printf("no bindfs mount here (it needs root and bindfs): no figure for it\n");
  }
  for (const Config& c : configs) {
    const double median = bench::spreadOf(c.ratios).median;
    std::printf("%s\n", (c.goal > 0 ? bench::ratioLine(c.name, median, ">=", c.goal) : bench::reportLine(c.name, median)).c_str());
  }
  if (!bindfsRatios.empty()) {
    std::printf("%s\n", bench::reportLine("logger_bindfs_4threads", bench::spreadOf(bindfsRatios).median).c_str());
  }
  // Lines per second masked over lines per second literal: 0.5 is a masked line costing twice.
  std::printf("%s\n", bench::ratioLine("logger_outside_text_masked_vs_literal", bench::spreadOf(maskedRatios).median,
                                        ">=", 0.5).c_str());
  return 0;
}
