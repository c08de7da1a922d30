#include "CrashLineClock.h"

#include "PlatformInfo.h"

#include <atomic>
#include <ctime>
#include <limits>

#include <time.h>

namespace tl::crashclock {
namespace {
// Relaxed: a line only needs some offset a writer found.
std::atomic<long> gUtcOffsetSeconds{0};
// The second renewUtcOffset() last asked the time zone in.
std::atomic<int64_t> gRenewedSecond{std::numeric_limits<int64_t>::min()};
}  // namespace

void noteUtcOffset(long seconds) { gUtcOffsetSeconds.store(seconds, std::memory_order_relaxed); }

void renewUtcOffset() {
  const auto second = static_cast<int64_t>(std::time(nullptr));
  int64_t last = gRenewedSecond.load(std::memory_order_relaxed);
  // One thread a second asks; the others go on with the offset it finds.
  if (last == second || !gRenewedSecond.compare_exchange_strong(last, second, std::memory_order_relaxed)) return;
  std::tm calendar{};
  if (tl::platform::localCalendarTime(second, calendar)) noteUtcOffset(calendar.tm_gmtoff);
}

LocalTime now() {
  timespec clock{};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  return civilTime(static_cast<int64_t>(clock.tv_sec) + gUtcOffsetSeconds.load(std::memory_order_relaxed),
                   static_cast<uint32_t>(clock.tv_nsec / 1000));
}

LocalTime civilTime(int64_t localSeconds, uint32_t micros) {
  int64_t days = localSeconds / 86400;
  int64_t inDay = localSeconds % 86400;
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  // The civil calendar from a count of days, without the C library: its calls may take the time
  // zone's lock.
  days += 719468;  // from 1970-01-01 to 0000-03-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  LocalTime time;
  time.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  time.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 2 : shiftedMonth - 10);
  time.year = yearOfEra + era * 400 + (time.month <= 1 ? 1 : 0);
  time.hour = static_cast<int>(inDay / 3600);
  time.minute = static_cast<int>(inDay / 60 % 60);
  time.second = static_cast<int>(inDay % 60);
  time.micros = micros;
  return time;
}

}  // namespace tl::crashclock
