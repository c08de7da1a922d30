#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tltest {

// Far above what any awaited step needs even on a loaded machine: only a lost outcome reaches it.
constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(20);

// Asks `condition` again and again (about every 10 ms, on the calling thread) until it holds or
// `limit` has passed; answers whether it held. Bounded, so what never comes fails the test instead
// of hanging it; the limit is never a measurement (timing belongs to the benchmarks).
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit = kWaitLimit);

// A child program's start (until it says it is ready, or shows it): a few seconds on a loaded
// machine, more where many start at once beside a sanitized build; still inside a case's time.
constexpr std::chrono::milliseconds kChildStartLimit = std::chrono::seconds(120);

// Reads from `fd` into `buffer` until it holds a whole line, then takes that line (without its
// '\n') out of `buffer`; nothing when the input ends or fails, or `limit` passes, first (what was
// read stays in `buffer`). For a child's answers: one that hangs fails the test instead of hanging it.
[[nodiscard]] std::optional<std::string> readLine(int fd, std::string& buffer,
                                                  std::chrono::milliseconds limit = kWaitLimit);

}  // namespace tltest
