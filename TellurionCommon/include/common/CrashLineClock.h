#pragma once

#include <cstdint>

namespace tl {

// The local time of the lines the crash handler's callbacks log (LogFile::inCrashLines()), where
// the crashed thread may hold the time zone's lock: UTC plus the offset from UTC that the log
// writers last found when they asked the time zone. What changes the offset: a writer's start
// and each second in which a writer writes a line (the logger's noteUtcOffset() as it formats
// the second, the kit logs' renewUtcOffset()); a change of the zone or of summer time shows in
// the crash lines once a writer has written a line since.
//
// Thread: any. now() and civilTime() are async-signal-safe.
namespace crashclock {

struct LocalTime {
  int64_t year = 1970;
  int month = 0;  // 0 is January
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t micros = 0;
};

void noteUtcOffset(long seconds);
// Asks the time zone for the offset of now and notes it, unless it was asked in this second
// already (by any thread).
void renewUtcOffset();
LocalTime now();
// The calendar date and time `localSeconds` after 1970-01-01 00:00:00 (before it when negative),
// proleptic Gregorian, computed without the C library.
LocalTime civilTime(int64_t localSeconds, uint32_t micros = 0);

}  // namespace crashclock
}  // namespace tl
