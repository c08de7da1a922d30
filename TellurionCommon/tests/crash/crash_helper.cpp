// Crashes on purpose for the crash-handler tests.
//   tl_crash_helper <dump folder> <mode>
// segv|abort|terminate|none: crashes that way (none: exits 0). "fault": writes into a page that
// is never mapped, a fault whose instruction fails again each time it runs.
// "shared" installs the handler as the plug-ins do (sharedCrashHandler, two holders, released and
// installed again), then crashes; it exits 3 when the holders do not share one handler.
// "flood": kFloodThreads threads log floodMessage() lines as fast as they can; once one has
// logged a few, the main thread sends SIGSEGV to that one. "flood2": the same, and while its
// handler runs (inside the filter callback) a second flooding thread gets SIGABRT; the filter goes
// on once that thread sits in the crash handler.
// "localtime": a thread crashes while it holds the time zone's lock (inside localtime(), which
// reads a time zone file that is a FIFO nobody writes). "malloc": a thread crashes while it holds
// the heap's lock (inside malloc_stats(), whose report to a full pipe blocks; run with the
// thread cache off and one arena, so that every allocation needs that lock).
// "reentrant": the filter callback aborts after its line. "reentrant own": the same, where the
// program's own SIGABRT handler, installed before the crash handler, ends the process by SIGUSR2.
// "reentrant bus": the filter callback raises SIGBUS after its line. "stuck": the filter callback logs
// "watchdog in <seconds> s" (the time left on the process's real-time timer) and never returns.
// "refused": the filter callback answers false.
// "ignored": SIGSEGV is ignored when the handler is installed; then crashes by raise(SIGSEGV).
// "resolved": the program's own SIGSEGV handler, installed before the crash handler, maps the
// page of a fault at its guard page and returns; the program then logs "after the fault" and ends.
// "remapped": no handler of the program's; a thread faults at the guard page, which is mapped
// while the fault is handled (by the filter callback, as another thread of the program could
// do), so the instruction succeeds when the handler returns; the thread logs "after the fault",
// then another thread crashes by raise(SIGSEGV).
// "resolved elsewhere": as "resolved", then the same thread faults at another page, which is
// never mapped. "resethand": the program's own SIGSEGV handler, installed before the crash
// handler with SA_RESETHAND (to run once), returns without resolving a fault at the guard page;
// it exits 7 when it runs a second time.
// "taken": files of the names that this second's dump and the next two seconds' would take
// without a number (each holding "earlier dump\n") are there before the crash.
// In "resolved" and "remapped" (and "resolved elsewhere"), the program holds a real-time timer of its own (kOwnTimerSeconds) from before the
// fault and exits 6 if it has lost it after the fault; "resolved" sets errno to EDOM before the
// fault, its filter callback makes a call fail (EBADF), and it exits 9 if errno is not EDOM after
// the fault.
// "overflow": a thread started by TLBoundedThread overflows its stack; "pool overflow": a task of
// a TLThreadPool's thread does; "main overflow": the main thread does.
// "fulldisk": fills the file system of the dump folder, then crashes. With
// CRASH_HELPER_LOGGING_THREADS=<n>, n threads log floodMessage() lines as fast as they can from the
// moment the disk is full; the crash comes once they have used up the log's room on the disk and
// goes on logging while it is handled.
// "fsize": under a file size limit of 4 KiB (ulimit -f 4) with SIGXFSZ at its default action,
// crashes.
// In every mode the filter callback also logs "as-line in crash lines" by TL_LOG_AS, under the
// name "CrashProbe::asLine".
// With CRASH_HELPER_KIT_LOG=<folder> set, a plug-in kit's log ("WQF-") is started in that folder
// before the crash, and the filter and dump callbacks each log a line into it after their own.
#include "CrashHandler.h"
#include "CrashHooks.h"
#include "KitLogWriter.h"
#include "SharedCrashHandler.h"
#include "TLBoundedThread.h"
#include "TLLogger.h"
#include "TLThreadPool.h"

#include "FloodLines.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string gMode;
// The thread that "flood2" crashes second.
std::atomic<pid_t> gSecondTid{0};
pthread_t gSecondThread;

// Reads the first `size` - 1 bytes of `path` into `out` with async-signal-safe calls only.
void readSmallFile(const char* path, char* out, std::size_t size) {
  out[0] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t got = ::read(fd, out, size - 1);
  ::close(fd);
  out[got > 0 ? got : 0] = '\0';
}

void taskFile(pid_t tid, const char* name, char* path) {
  std::strcpy(path, "/proc/self/task/");
  char digits[16];
  int n = 0;
  for (auto value = static_cast<unsigned>(tid); n == 0 || value != 0; value /= 10) digits[n++] = static_cast<char>('0' + value % 10);
  char* at = path + std::strlen(path);
  while (n > 0) *at++ = digits[--n];
  *at++ = '/';
  std::strcpy(at, name);
}

// Whether thread `tid` is blocked in system call `number` (as /proc shows it).
bool blockedIn(pid_t tid, long number) {
  char path[64];
  taskFile(tid, "syscall", path);
  char text[256];
  readSmallFile(path, text, sizeof text);
  char* end = nullptr;
  return text[0] >= '0' && text[0] <= '9' && std::strtol(text, &end, 10) == number && *end == ' ';
}

// Whether thread `tid` blocks `signal` (as it does inside that signal's handler).
bool blocks(pid_t tid, int signal) {
  char path[64];
  taskFile(tid, "status", path);
  char text[4096];
  readSmallFile(path, text, sizeof text);
  const char* line = std::strstr(text, "SigBlk:\t");
  if (line == nullptr) return false;
  const unsigned long long mask = std::strtoull(line + 8, nullptr, 16);
  return (mask >> (signal - 1) & 1) != 0;
}

// "resolved" and "remapped": the guard page that is made readable while its fault is handled
// ("fault": never).
char* gGuardPage = nullptr;
long gPageSize = 0;
struct sigaction gDefaultSegv {};
// A timer the program holds for itself, far longer than any crash handling takes.
constexpr long kOwnTimerSeconds = 1000;

// The kit log of CRASH_HELPER_KIT_LOG; null when none. Its lines' texts are made beforehand, as
// a plug-in's callbacks make theirs: the crash lines take no heap.
KitLogWriter* gKitLog = nullptr;
struct KitLineTexts {
  std::string level = "info";
  std::string category = "crash";
  std::string file = __FILE__;
  std::string function = "crash_helper::callback";
  std::string filterLine = "kit line of the filter callback";
  std::string dumpLine = "kit line of the dump callback";
};
const KitLineTexts kKitLine;

void kitLine(const std::string& message) {
  if (gKitLog != nullptr) gKitLog->log(kKitLine.level, kKitLine.category, message, kKitLine.file, __LINE__, kKitLine.function);
}

bool modeDump(const char* dumpFolder, const char* dumpId, void* context, bool succeeded) {
  const bool result = dumpCallback(dumpFolder, dumpId, context, succeeded);
  kitLine(kKitLine.dumpLine);
  return result;
}

bool modeFilter(void* context) {
  if (gMode == "flood2") {
    // The wait below is this test's own, not the handling's, and may take seconds on a busy
    // machine: the watchdog's time stands still meanwhile.
    const itimerval off{};
    itimerval watchdog{};
    ::setitimer(ITIMER_REAL, &off, &watchdog);
    // The second crash comes while this one is handled: it waits in the handler.
    ::pthread_kill(gSecondThread, SIGABRT);
    const pid_t second = gSecondTid.load();
    while (!(blocks(second, SIGABRT) && blockedIn(second, SYS_futex))) ::sched_yield();
    ::setitimer(ITIMER_REAL, &watchdog, nullptr);
  }
  const bool result = filterCallback(context);
  kitLine(kKitLine.filterLine);
  TL_LOG_AS(TL_INFO, "helper", "CrashProbe::asLine", "as-line in crash lines");
  if (gMode == "reentrant" || gMode == "reentrant own") std::abort();
  if (gMode == "reentrant bus") std::raise(SIGBUS);
  if (gMode == "resolved") (void)::close(-1);  // a callback's call that fails sets errno
  if (gMode == "stuck") {
    itimerval left{};
    ::getitimer(ITIMER_REAL, &left);
    TL_INFO_LOG("helper", "watchdog in " << left.it_value.tv_sec + (left.it_value.tv_usec > 0 ? 1 : 0) << " s");
    for (;;) ::pause();
  }
  if (gMode == "remapped") (void)::mprotect(gGuardPage, static_cast<std::size_t>(gPageSize), PROT_READ | PROT_WRITE);
  return gMode == "refused" ? false : result;
}

void mapGuardPage(int signal, siginfo_t* info, void*) {
  char* address = static_cast<char*>(info->si_addr);
  if (info->si_code > 0 && address >= gGuardPage && address < gGuardPage + gPageSize &&
      ::mprotect(gGuardPage, static_cast<std::size_t>(gPageSize), PROT_READ | PROT_WRITE) == 0) {
    return;
  }
  ::sigaction(signal, &gDefaultSegv, nullptr);  // not ours to resolve: the fault ends the program
}

// "reentrant own": the program's own SIGABRT handler, which ends it by a signal of its own.
void endByUsr2(int) {
  ::signal(SIGUSR2, SIG_DFL);
  ::raise(SIGUSR2);
}

// "resethand": asked to run once; returns without resolving the fault.
std::atomic<int> gResetHandlerRuns{0};
void runOnce(int, siginfo_t*, void*) {
  if (gResetHandlerRuns.fetch_add(1) > 0) ::_exit(7);
}

void floodThreads(std::vector<std::thread>& threads, std::atomic<bool>& started, int crashing) {
  for (int t = 0; t < tltest::kFloodThreads; ++t) {
    threads.emplace_back([t, &started, crashing] {
      if (t == 2) {
        gSecondThread = ::pthread_self();
        gSecondTid = static_cast<pid_t>(::syscall(SYS_gettid));  // after: the main thread then reads both
      }
      // Made beforehand: the lines are checked one by one, and a crash that lands inside the
      // heap's lock must not find the flood's own allocations in the way.
      // The others give way to the threads that the signals land on, whose handlers must get
      // their turns within the watchdog's seconds on a machine this busy.
      if (t != crashing && t != 2) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
      std::vector<std::string> messages;
      for (int i = 0; i < tltest::kFloodMessages; ++i) messages.push_back(tltest::floodMessage(t, i));
      for (int i = 0;; i = (i + 1) % tltest::kFloodMessages) {
        TL_INFO_LOG("flood", messages[static_cast<std::size_t>(i)]);
        if (i == 50 && t == crashing) started.store(true);
      }
    });
  }
}

// Starts `body` on a thread, waits until it blocks in system call `number`, and sends it SIGSEGV.
void crashWhenBlocked(long number, void (*body)()) {
  std::atomic<pid_t> tid{0};
  std::thread held([&tid, body] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    body();
  });
  while (tid.load() == 0 || !blockedIn(tid.load(), number)) ::sched_yield();
  ::pthread_kill(held.native_handle(), SIGSEGV);
  held.join();  // never: the signal ends the process
}

// Never true: keeps the compiler from taking the recursion below for an endless one.
volatile bool gStackHasNoEnd = false;

// Calls itself until the thread's stack is used up.
[[gnu::noinline]] int overflowStack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (gStackHasNoEnd) return frame[0];
  return overflowStack(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  gMode = argv[2];
  if (gMode == "shared") {
    const std::string folder = argv[1];
    int folderAsked = 0;
    auto folderOf = [&] {
      ++folderAsked;
      return folder;
    };
    std::weak_ptr<tl::platform::CrashHandler> first = tl::platform::sharedCrashHandler(folderOf, "crash_helper", &dumpCallback);
    if (!first.expired()) return 3;  // nobody held it, so it must be gone
    auto a = tl::platform::sharedCrashHandler(folderOf, "crash_helper", &dumpCallback);
    auto b = tl::platform::sharedCrashHandler(folderOf, "crash_helper", &dumpCallback);
    if (a != b || folderAsked != 2) return 3;
    a.reset();
    std::raise(SIGSEGV);  // b still holds the handler
    return 0;
  }
  if (gMode == "fsize") {
    const rlimit fourKiB{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &fourKiB) != 0 || std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR) return 4;
  }
  if (gMode == "ignored" && std::signal(SIGSEGV, SIG_IGN) == SIG_ERR) return 4;
  const bool resolved = gMode == "resolved" || gMode == "resolved elsewhere";
  if (resolved || gMode == "remapped" || gMode == "fault" || gMode == "resethand") {
    gPageSize = ::sysconf(_SC_PAGESIZE);
    void* page = ::mmap(nullptr, static_cast<std::size_t>(gPageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 4;
    gGuardPage = static_cast<char*>(page);
  }
  if (resolved || gMode == "remapped") {
    // Never due: SIGALRM's default action would end the program.
    const itimerval own{{0, 0}, {kOwnTimerSeconds, 0}};
    if (::setitimer(ITIMER_REAL, &own, nullptr) != 0) return 4;
  }
  if (gMode == "reentrant own") {
    struct sigaction own {};
    own.sa_handler = &endByUsr2;
    sigemptyset(&own.sa_mask);
    if (::sigaction(SIGABRT, &own, nullptr) != 0) return 4;
  }
  if (gMode == "resethand") {
    struct sigaction once {};
    once.sa_sigaction = &runOnce;
    once.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&once.sa_mask);
    if (::sigaction(SIGSEGV, &once, nullptr) != 0) return 4;
  }
  if (resolved) {
    struct sigaction guard {};
    guard.sa_sigaction = &mapGuardPage;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    if (::sigaction(SIGSEGV, &guard, &gDefaultSegv) != 0) return 4;
  }
  if (const char* kitFolder = std::getenv("CRASH_HELPER_KIT_LOG")) {
    gKitLog = new KitLogWriter(KitLogWriter::kWQF, kitFolder);
    gKitLog->start();
  }
  tl::platform::CrashHandler handler(argv[1], "crash_helper", &modeFilter, &modeDump, nullptr);
  std::set_terminate(&pureCallHandler);
  TL_INFO_LOG("helper", "started");
  if (gMode == "segv" || gMode == "abort" || gMode == "reentrant" || gMode == "reentrant own" ||
      gMode == "reentrant bus" || gMode == "stuck" || gMode == "refused" || gMode == "ignored" || gMode == "fsize") {
    std::raise(gMode == "abort" ? SIGABRT : SIGSEGV);
  } else if (gMode == "taken") {
    const auto now = static_cast<long long>(std::time(nullptr));
    for (long long second = now; second <= now + 2; ++second) {
      const std::string name = std::string(argv[1]) + "crash_helper-" + std::to_string(second) + "-" +
                               std::to_string(::getpid()) + tl::platform::CrashHandler::kDumpExtension;
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, "earlier dump\n", 13) != 13) return 4;
      ::close(fd);
    }
    std::raise(SIGSEGV);
  } else if (gMode == "fault" || gMode == "resethand") {
    *static_cast<volatile char*>(gGuardPage) = 1;
  } else if (gMode == "terminate") {
    std::terminate();
  } else if (gMode == "flood" || gMode == "flood2") {
    constexpr int kCrashingThread = 1;
    std::atomic<bool> started{false};
    std::vector<std::thread> threads;
    floodThreads(threads, started, kCrashingThread);
    while (!started.load() || (gMode == "flood2" && gSecondTid.load() == 0)) std::this_thread::yield();
    ::pthread_kill(threads[kCrashingThread].native_handle(), SIGSEGV);
    for (auto& thread : threads) thread.join();  // never: the signal ends the process
  } else if (gMode == "localtime") {
    const std::string fifo = std::string(argv[1]) + "zone.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return 4;
    // localtime() reads TZ again each call, and a new zone's file under the time zone's lock.
    ::setenv("TZ", (":" + fifo).c_str(), 1);
    crashWhenBlocked(SYS_openat, [] {
      const std::time_t now = std::time(nullptr);
      (void)std::localtime(&now);
    });
  } else if (gMode == "malloc") {
    // Standard error becomes a pipe that is full, so malloc_stats() blocks in its first report
    // line, written while it holds the main arena's lock.
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK) != 0) return 4;
    char block[4096] = {};
    while (::write(fds[1], block, sizeof block) > 0) {
    }
    if (::fcntl(fds[1], F_SETFL, 0) != 0 || ::dup2(fds[1], 2) != 2) return 4;
    crashWhenBlocked(SYS_write, [] { ::malloc_stats(); });
  } else if (resolved || gMode == "remapped") {
    errno = EDOM;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // errno is set before the fault
    *static_cast<volatile char*>(gGuardPage) = 1;  // faults once; the page is mapped meanwhile
    if (gMode == "resolved" && errno != EDOM) return 9;
    TL_INFO_LOG("helper", "after the fault " << static_cast<int>(gGuardPage[0]));
    itimerval left{};
    if (::getitimer(ITIMER_REAL, &left) != 0 || left.it_value.tv_sec < kOwnTimerSeconds / 2) return 6;
    if (gMode == "remapped") std::thread([] { std::raise(SIGSEGV); }).join();
    if (gMode == "resolved elsewhere") {
      void* other = ::mmap(nullptr, static_cast<std::size_t>(gPageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (other == MAP_FAILED) return 4;
      *static_cast<volatile char*>(other) = 1;  // never mapped: ends the program
    }
  } else if (gMode == "overflow") {
    TLBoundedThread<> thread;
    if (!thread.start([] { (void)overflowStack(0); })) return 4;
    thread.join();  // never: the overflow ends the process
  } else if (gMode == "pool overflow") {
    TLThreadPool pool;
    pool.post([] { (void)overflowStack(0); });
    for (;;) ::pause();  // until the overflow ends the process
  } else if (gMode == "main overflow") {
    return overflowStack(0);
  } else if (gMode == "fulldisk") {
    const std::string filler = std::string(argv[1]) + "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 4;
    char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
    const char* logging = std::getenv("CRASH_HELPER_LOGGING_THREADS");
    const int threads = logging != nullptr ? std::atoi(logging) : 0;
    // Far more than the room the log made on the disk before it was full.
    constexpr int kLinesPastTheRoom = 1000;
    std::atomic<int> logged{0};
    for (int t = 0; t < threads; ++t) {
      std::thread([t, &logged] {
        for (int i = 0;; i = (i + 1) % tltest::kFloodMessages) {
          TL_INFO_LOG("flood", tltest::floodMessage(t, i));
          logged.fetch_add(1);
        }
      }).detach();
    }
    while (logged.load() < threads * kLinesPastTheRoom) std::this_thread::yield();
    std::raise(SIGSEGV);
  }
  return 0;
}
