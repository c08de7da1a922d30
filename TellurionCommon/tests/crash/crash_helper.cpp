// Crashes on purpose for the crash-handler tests.
//   tl_crash_helper <dump folder> segv|abort|terminate|none
#include "CrashHandler.h"
#include "CrashHooks.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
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
