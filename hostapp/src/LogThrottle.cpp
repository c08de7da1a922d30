/*
 * With 5 lines a second, a sixth line at 0.5 s is refused and counted, and a line at 1.2 s opens a
 * new window and reports 1 held back.
 */
#include "LogThrottle.h"

LogThrottle::LogThrottle(std::size_t linesPerWindow, Clock::duration window)
    : mLinesPerWindow(linesPerWindow), mWindow(window) {}

bool LogThrottle::allow(Clock::time_point now, std::size_t& heldBack) {
  if (mLinesInWindow == 0 || now - mWindowStart >= mWindow) {
    mWindowStart = now;
    mLinesInWindow = 0;
  }
  if (mLinesInWindow >= mLinesPerWindow) {
    ++mHeldBack;
    return false;
  }
  ++mLinesInWindow;
  heldBack = mHeldBack;
  mHeldBack = 0;
  return true;
}
