#include "ChildStop.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>

namespace tltest {
namespace {

// A program that looks at its SIGTERM flag and then sleeps in its event wait (Xvfb does) misses a
// SIGTERM that comes between the two until something wakes it, minutes later for an idle X
// server: the next one, this much later, finds it asleep and wakes it.
constexpr std::chrono::milliseconds kResendInterval{100};

}  // namespace

tl::platform::ChildProcess::Outcome stopChild(tl::platform::ChildProcess& child, const std::string& name,
                                              std::chrono::milliseconds patience, std::chrono::milliseconds grace) {
  using Outcome = tl::platform::ChildProcess::Outcome;
  if (std::optional<Outcome> outcome = child.waitFor(patience)) return *outcome;
  const int pid = child.pid();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    child.kill(SIGTERM);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (std::optional<Outcome> outcome = child.waitFor(std::min(kResendInterval, left))) return *outcome;
  }
  child.kill(SIGKILL);
  const Outcome outcome = child.wait();
  // One that ended by itself between the last look and SIGKILL did not need it.
  if (outcome.kind == Outcome::Kind::Signalled && outcome.signal == SIGKILL) {
    std::fprintf(stderr, "%s (pid %d) still ran %lld ms after the first SIGTERM: killed with SIGKILL\n",
                 name.c_str(), pid, static_cast<long long>(grace.count()));
  }
  return outcome;
}

}  // namespace tltest
