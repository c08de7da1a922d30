// A process that ends by exit() with call engines running, for the engine's exit tests: it prints
// its log file's path, starts engine A three times (destroying it after the first two starts, so
// the SDK's library would be loaded anew by each start if it were not kept), then engine B,
// queues events for B's core, and calls exit(0) with both running. The log then tells what the
// process's exit did with them.
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TestEnvironment.h"

#include <cstdlib>
#include <iostream>

int main() {
  std::cout << tltest::openLogPath() << std::endl;
  auto a = QENWrapper::create(qentest::sdkFolder());
  for (int start = 0; start < 2; ++start) {
    if (a->init({}) != 0 || a->destroy() != 0) return 3;
  }
  if (a->init({}) != 0) return 3;
  auto b = QENWrapper::create(qentest::sdkFolder());
  if (b->init({}) != 0) return 3;
  // Loaded only now, so the engines' starts alone decide when the SDK's library loads.
  qentest::QENSim sim;
  // Enough that B's event thread is still taking them when the process's exit begins.
  for (int i = 0; i < 2000; ++i) sim.inject(R"({"type": 22})");
  std::exit(0);
}
