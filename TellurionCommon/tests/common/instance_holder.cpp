// A second process for the instance-guard and logger tests.
//   instance_holder hold      take "TellurionMutex", print "held" or "refused", then wait for stdin EOF
//   instance_holder probe     print "running" or "free" (isAnotherInstanceRunning)
//   instance_holder log       write one line and exit (the logger then writes its closing line)
//   instance_holder busyexit  exit while four threads keep logging until their owner joins them
//   instance_holder flood     four threads log 1 MiB lines well past the log file's size limit,
//                             then one more line "after the flood"
//   instance_holder unended   two threads log kUnendedLines lines "thread <t> line <i>" each,
//                             then it prints "written" and waits to be killed
//   instance_holder serve     logs each line of stdin (category "serve") and answers "logged",
//                             until stdin ends
//   instance_holder synced    logs 3 MB, then kSyncedLines lines of about 1 KiB, flushing the file
//                             to the disk after every fourth, then prints "<bytes of lines written> <bytes the
//                             process sent to the disk>" for the flushed lines
//   instance_holder stuckclose  one thread's line sticks in its write(), another thread passes the
//                             logger's check and stops before reaching the file until the
//                             logger's close has given up on the stuck one; then it goes on
// Every mode but hold and probe prints the log file's path first.
#include "InstanceService.h"
#include "TLLogger.h"
#include "TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace {
// The "stuckclose" mode's hold on two threads, through the program's own write() and
// localtime_r(), which the logger calls in place of the C library's.
std::atomic<bool> gStickWrites{false};     // a write() of a line holding "STUCK" never returns
std::atomic<bool> gWriteStuck{false};
std::atomic<long> gHeldThread{0};          // this thread's localtime_r() waits for gRelease
std::atomic<bool> gHeld{false};
std::atomic<bool> gRelease{false};
std::atomic<bool> gLateLineDone{false};

long threadId() { return ::syscall(SYS_gettid); }
}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (gStickWrites.load() && memmem(data, size, "STUCK", 5) != nullptr) {
    gWriteStuck = true;
    for (;;) ::pause();
  }
  return ::syscall(SYS_write, fd, data, size);
}

extern "C" struct tm* localtime_r(const time_t* time, struct tm* out) {
  if (gHeldThread.load() == threadId()) {
    gHeld = true;
    while (!gRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  using LocalTime = struct tm* (*)(const time_t*, struct tm*);
  static const auto next = reinterpret_cast<LocalTime>(::dlsym(RTLD_NEXT, "localtime_r"));
  return next(time, out);
}

namespace {
// A line that passed the logger's check when its close gave up on a stuck writer: it must find
// the file (and be dropped by it), not a freed or cleared one.
void lateLineAfterAStuckClose() {
  // Registered before the logger exists, so it runs after the logger's destructor.
  std::atexit([] {
    gRelease = true;
    while (!gLateLineDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  TLLogger::instance();
  std::cout << tltest::openLogPath() << std::endl;
  gStickWrites = true;
  std::thread([] { TL_INFO_LOG("test", "STUCK"); }).detach();
  while (!gWriteStuck.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread([] {
    gHeldThread = threadId();
    TL_INFO_LOG("test", "late line");
    gLateLineDone = true;
  }).detach();
  while (!gHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Four threads that log until their owner goes. Built after the logger, so at exit it is
// destroyed (and joins them) before the logger writes its closing line.
class BusyLoggers {
 public:
  BusyLoggers() {
    for (int t = 0; t < 4; ++t) {
      mThreads.emplace_back([this, t] {
        for (int i = 0; !mStop.load(); ++i) TL_INFO_LOG("busy", "thread " << t << " line " << i);
      });
    }
  }
  ~BusyLoggers() {
    mStop = true;
    for (auto& thread : mThreads) thread.join();
  }

 private:
  std::atomic<bool> mStop{false};
  std::vector<std::thread> mThreads;
};

// A line's worth of filler: written whole, as a value that writes itself (a text from a variable
// would be cut at 4 KiB).
struct Filler {
  const std::string& text;
  void writeLogText(std::ostream& out) const { out << text; }
};

void floodFromFourThreads() {
  constexpr std::size_t kLineBytes = 1u << 20;
  // Four threads together write 1.25 times the limit.
  const std::size_t linesPerThread = TLLogger::kMaxLogFileBytes / kLineBytes * 5 / 4 / 4;
  const std::string text(kLineBytes, 'f');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < linesPerThread; ++i) TL_INFO_LOG("flood", t << " " << Filler{text});
    });
  }
  for (auto& thread : threads) thread.join();
  TL_INFO_LOG("flood", "after the flood");
}

constexpr int kUnendedLines = 5000;

void logThenWait() {
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kUnendedLines; ++i) TL_INFO_LOG("unended", "thread " << t << " line " << i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::cout << "written" << std::endl;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
void serveLines() {
  std::string line;
  while (std::getline(std::cin, line)) {
    TL_INFO_LOG("serve", line);
    std::cout << "logged" << std::endl;
  }
}

// The bytes this process has sent to the storage layer so far (counted as it dirties pages).
long long diskWriteBytes() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return -1;
}

// The bytes of the file's lines: up to its end or its first NUL byte.
long long lineBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return static_cast<long long>(std::min(text.size(), text.find('\0')));
}

constexpr int kSyncedLines = 400;

// Each flush to the disk ends a writeback: the lines after it dirty their pages anew, as a
// process that logs a line now and then does between the kernel's writebacks.
void logSynced() {
  const std::string path = tltest::openLogPath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string text(1000, 's');
  // A log past its first few MiB, where a file may be cached in huge pages.
  for (int i = 0; i < 3000; ++i) TL_INFO_LOG("synced", text);
  (void)::fdatasync(fd);
  const long long sizeBefore = lineBytes(path);
  const long long diskBefore = diskWriteBytes();
  for (int i = 0; i < kSyncedLines; ++i) {
    TL_INFO_LOG("synced", text);
    if (i % 4 == 3) (void)::fdatasync(fd);
  }
  std::cout << lineBytes(path) - sizeBefore << " " << diskWriteBytes() - diskBefore << std::endl;
  ::close(fd);
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stuckclose") {
    lateLineAfterAStuckClose();
    return 0;
  }
  if (mode == "log" || mode == "busyexit" || mode == "flood" || mode == "unended" ||
      mode == "serve" || mode == "synced") {
    TLLogger::instance();
    std::cout << tltest::openLogPath() << std::endl;
    TL_INFO_LOG("test", "one line");
    if (mode == "flood") floodFromFourThreads();
    if (mode == "unended") logThenWait();
    if (mode == "serve") serveLines();
    if (mode == "synced") logSynced();
    if (mode == "busyexit") {
      static BusyLoggers busy;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  InstanceService service;
  if (mode == "probe") {
    std::cout << (service.isAnotherInstanceRunning() ? "running" : "free") << std::endl;
    return 0;
  }
  if (mode == "hold") {
    bool held = service.start() == InstanceService::StartResult::Acquired;
    std::cout << (held ? "held" : "refused") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    service.stop();
    return held ? 0 : 1;
  }
  return 2;
}
