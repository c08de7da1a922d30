/*
 * Counts the bytes of admitted lines against the limit less kLastLineRoom; the first line that
 * would pass that budget comes back as the last line, and every later one is refused until
 * restart().
 */
#include "LogSizeLimit.h"

LogSizeLimit::LogSizeLimit(uint64_t limitBytes) : mLimit(limitBytes) {}

LogSizeLimit::Admit LogSizeLimit::admit(std::size_t bytes) {
  if (mReached) return Admit::Nothing;
  // With a limit at or below kLastLineRoom the budget is 0, so the first line with any bytes is
  // the last one.
  const uint64_t budget = mLimit > kLastLineRoom ? mLimit - kLastLineRoom : 0;
  if (mWritten + bytes <= budget) {
    mWritten += bytes;
    return Admit::Line;
  }
  mReached = true;
  return Admit::LastLine;
}

void LogSizeLimit::restart() {
  mWritten = 0;
  mReached = false;
}

std::string LogSizeLimit::limitMessage(uint64_t limitBytes) {
  return "Log file size limit of " + std::to_string(limitBytes) + " bytes reached, later lines are dropped";
}
