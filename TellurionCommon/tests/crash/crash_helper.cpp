// Crashes on purpose for the crash-handler tests.
//   tl_crash_helper <dump folder> segv|abort|terminate|none|shared|flood
// "shared" installs the handler as the plug-ins do (sharedCrashHandler, two holders, released and
// installed again), then crashes; it exits 3 when the holders do not share one handler.
// "flood": kFloodThreads threads log floodMessage() lines as fast as they can; once one has
// logged a few, the main thread sends SIGSEGV to that one.
#include "CrashHandler.h"
#include "CrashHooks.h"
#include "SharedCrashHandler.h"
#include "TLLogger.h"

#include "FloodLines.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (std::strcmp(argv[2], "shared") == 0) {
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
  tl::platform::CrashHandler handler(argv[1], "crash_helper", &filterCallback, &dumpCallback, nullptr);
  std::set_terminate(&pureCallHandler);
  std::string mode = argv[2];
  if (mode == "segv") {
    volatile int* nowhere = nullptr;
    if (argc > 3) *nowhere = 1;  // a real fault, when asked for
    std::raise(SIGSEGV);
  } else if (mode == "abort") {
    std::raise(SIGABRT);
  } else if (mode == "terminate") {
    std::terminate();
  } else if (mode == "flood") {
    constexpr int kCrashingThread = 1;
    std::atomic<bool> started{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < tltest::kFloodThreads; ++t) {
      threads.emplace_back([t, &started, kCrashingThread] {
        // Made beforehand: a crash that lands inside the heap's lock blocks the handler's own lines
        // (and the watchdog ends the process), which is the heap's matter, not the log's.
        // The others give way to the thread that the signal lands on, whose handler must finish
        // within its watchdog's seconds on a machine this busy.
        if (t != kCrashingThread) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
        std::vector<std::string> messages;
        for (int i = 0; i < tltest::kFloodMessages; ++i) messages.push_back(tltest::floodMessage(t, i));
        for (int i = 0;; i = (i + 1) % tltest::kFloodMessages) {
          TL_INFO_LOG("flood", messages[static_cast<std::size_t>(i)]);
          if (i == 50 && t == kCrashingThread) started.store(true);
        }
      });
    }
    while (!started.load()) std::this_thread::yield();
    ::pthread_kill(threads[kCrashingThread].native_handle(), SIGSEGV);
    for (auto& thread : threads) thread.join();  // never: the signal ends the process
  }
  return 0;
}
