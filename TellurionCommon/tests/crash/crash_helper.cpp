// Crashes on purpose for the crash-handler tests.
//   tl_crash_helper <dump folder> segv|abort|terminate|none|shared
// "shared" installs the handler as the plug-ins do (sharedCrashHandler, two holders, released and
// installed again), then crashes; it exits 3 when the holders do not share one handler.
#include "CrashHandler.h"
#include "CrashHooks.h"
#include "SharedCrashHandler.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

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
  }
  return 0;
}
