#pragma once

#include <chrono>
#include <cstddef>

// Keeps a stream of log lines caused by outside input (for example a page's messages) to a few per
// time window, and counts the lines it held back so that the next line written can say how many
// were left out.
//
// Threads: not synchronised; one owner thread (or the caller's lock) uses it.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `linesPerWindow` lines are allowed in each `window`, counted from the first line
  // of the window.
  LogThrottle(std::size_t linesPerWindow, Clock::duration window);

  // Whether a line may be written at `now`. When it may, `heldBack` is the number of lines refused
  // since the last allowed one (then reset); otherwise the refusal is counted.
  [[nodiscard]] bool allow(Clock::time_point now, std::size_t& heldBack);

 private:
  const std::size_t mLinesPerWindow;
  const Clock::duration mWindow;
  Clock::time_point mWindowStart{};
  std::size_t mLinesInWindow = 0;
  std::size_t mHeldBack = 0;
};
