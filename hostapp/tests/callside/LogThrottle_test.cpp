// The throttle that keeps page-caused log lines to a few per second.
#include "LogThrottle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using namespace std::chrono_literals;

// Fails if more lines than allowed pass in one window, if a new window does not open after the
// window's length, or if the lines held back are not counted exactly once in the next line.
TEST(LogThrottle, AllowsAFewLinesPerWindowAndCountsTheRest) {
  LogThrottle throttle(3, 1s);
  const LogThrottle::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    bool allowed;
    std::size_t heldBack;  // checked when allowed
  };
  const std::vector<Step> steps = {
      {0ms, true, 0},     {100ms, true, 0},   {200ms, true, 0},  {300ms, false, 0},
      {999ms, false, 0},  {1000ms, true, 2},  {1000ms, true, 0}, {1500ms, true, 0},
      {1600ms, false, 0}, {5000ms, true, 1},  {5001ms, true, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    std::size_t heldBack = 99;
    EXPECT_EQ(throttle.allow(t0 + step.at, heldBack), step.allowed);
    if (step.allowed) {
      EXPECT_EQ(heldBack, step.heldBack);
    }
  }
}
}  // namespace
