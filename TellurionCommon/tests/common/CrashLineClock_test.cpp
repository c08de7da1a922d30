// The crash lines' clock: the civil date and time of a moment computed without the C library
// (whose calls may take the time zone's lock), from UTC and the offset a log writer noted.
#include "CrashLineClock.h"

#include "TimeZoneScope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

std::string text(const tl::crashclock::LocalTime& time) {
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(time.year), time.month + 1,
                time.day, time.hour, time.minute, time.second);
  return out;
}

// The local offset from UTC of the moment `utc` in the zone `zone` (a POSIX TZ text), as the log
// writers read it.
long offsetIn(const char* zone, int64_t utc) {
  const TimeZoneScope scope(zone);
  std::tm calendar{};
  const auto moment = static_cast<std::time_t>(utc);
  return ::localtime_r(&moment, &calendar) != nullptr ? calendar.tm_gmtoff : -1;
}

const char* const kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
const char* const kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// Fails if a date comes out in the wrong year, month or day: January and February belong to the
// year they are in, not to the one before (the computation counts years from March); leap days in
// leap years and centuries that are leap years or not; the last second of a year or month and the
// first of the next; moments before 1970; an offset that moves the date across a day, month or
// year; and the moments around changes of summer time, with the offset the zone gives each.
TEST(CrashLineClockTest, CivilDatesAcrossLeapYearsYearBoundariesAndSummerTime) {
  struct Case {
    const char* name;
    int64_t utc;
    const char* zone;  // the zone whose offset at `utc` applies; nullptr: `offset`
    long offset;       // seconds east of UTC (what the zone gives, where there is one)
    const char* local;
  };
  const Case cases[] = {
      {"the epoch", 0, nullptr, 0, "1970-01-01 00:00:00"},
      {"the second before the epoch", -1, nullptr, 0, "1969-12-31 23:59:59"},
      {"1900, no leap year", -2203891200, nullptr, 0, "1900-03-01 00:00:00"},
      {"1600, a leap century", -11670955200, nullptr, 0, "1600-02-29 12:00:00"},
      {"2000, a leap century", 951782400, nullptr, 0, "2000-02-29 00:00:00"},
      {"the day after 2000's leap day", 951868800, nullptr, 0, "2000-03-01 00:00:00"},
      {"2100, no leap year", 4107542399, nullptr, 0, "2100-02-28 23:59:59"},
      {"the day after 2100's February", 4107542400, nullptr, 0, "2100-03-01 00:00:00"},
      {"the last second of February 2023", 1677628799, nullptr, 0, "2023-02-28 23:59:59"},
      {"the last second of 2024's leap day", 1709251199, nullptr, 0, "2024-02-29 23:59:59"},
      {"the last second of a year", 1704067199, nullptr, 0, "2023-12-31 23:59:59"},
      {"the first second of a year", 1704067200, nullptr, 0, "2024-01-01 00:00:00"},
      {"the last second of January", 1738367999, nullptr, 0, "2025-01-31 23:59:59"},
      {"the first second of February", 1738368000, nullptr, 0, "2025-02-01 00:00:00"},
      {"an offset west back into the old year", 1798768800, nullptr, -5 * 3600, "2026-12-31 21:00:00"},
      {"an offset east into the new year", 1798711200, nullptr, 14 * 3600, "2027-01-01 00:00:00"},
      {"an offset east out of February", 1772316000, nullptr, 14 * 3600, "2026-03-01 12:00:00"},
      {"a half-hour offset into a leap day", 1709150400, nullptr, 5 * 3600 + 1800, "2024-02-29 01:30:00"},
      {"Berlin, the last second of winter time", 1774745999, kBerlin, 3600, "2026-03-29 01:59:59"},
      {"Berlin, the first second of summer time", 1774746000, kBerlin, 7200, "2026-03-29 03:00:00"},
      {"Berlin, the last second of summer time", 1792889999, kBerlin, 7200, "2026-10-25 02:59:59"},
      {"Berlin, the first second of winter time", 1792890000, kBerlin, 3600, "2026-10-25 02:00:00"},
      {"New York, the first second of summer time", 1772953200, kNewYork, -4 * 3600, "2026-03-08 03:00:00"},
      {"New York, winter time back into the old year", 1767239999, kNewYork, -5 * 3600, "2025-12-31 22:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.zone != nullptr) {
      EXPECT_EQ(offsetIn(c.zone, c.utc), c.offset);
    }
    const tl::crashclock::LocalTime time = tl::crashclock::civilTime(c.utc + c.offset, 123456);
    EXPECT_EQ(text(time), c.local);
    EXPECT_EQ(time.micros, 123456u);
  }
}

// Fails if any day from 1600 to 2400 (each at its last second) differs from the C library's
// calendar.
TEST(CrashLineClockTest, EveryDayOfEightCenturiesMatchesTheCLibrary) {
  const int64_t first = -11676096000;  // 1600-01-01
  const int64_t last = 13569465600;    // 2400-01-01
  for (int64_t second = first + 86399; second < last; second += 86400) {
    const auto moment = static_cast<std::time_t>(second);
    std::tm expected{};
    ASSERT_NE(::gmtime_r(&moment, &expected), nullptr);
    const tl::crashclock::LocalTime time = tl::crashclock::civilTime(second);
    if (time.year != expected.tm_year + 1900 || time.month != expected.tm_mon || time.day != expected.tm_mday ||
        time.hour != expected.tm_hour || time.minute != expected.tm_min || time.second != expected.tm_sec) {
      const tl::crashclock::LocalTime library{expected.tm_year + 1900LL, expected.tm_mon, expected.tm_mday,
                                              expected.tm_hour,         expected.tm_min, expected.tm_sec};
      FAIL() << second << ": " << text(time) << " for " << text(library);
    }
  }
}

}  // namespace
