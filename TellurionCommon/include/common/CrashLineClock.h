#pragma once

#include <cstdint>

namespace tl {

// The local time of the lines the crash handler's callbacks log (LogFile::inCrashLines()), where
// the crashed thread may hold the time zone's lock: UTC plus the offset from UTC that the log
// writers last found when they asked the time zone. What changes the offset: a writer's start
// and each second a writer formats with the time zone (noteUtcOffset()); a change of the zone
// after that shows in the crash lines only once a writer has formatted a line since.
//
// Thread: any. now() is async-signal-safe.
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
LocalTime now();

}  // namespace crashclock
}  // namespace tl
