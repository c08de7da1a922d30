#pragma once

// Sets the process's time zone (TZ, a POSIX TZ text) for the object's lifetime, and the one from
// before again after it, both read by the C library at once (tzset()).
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class TimeZoneScope {
 public:
  explicit TimeZoneScope(const std::string& zone) {
    if (const char* kept = std::getenv("TZ")) mKept = kept;
    set(zone);
  }
  ~TimeZoneScope() {
    if (mKept) {
      ::setenv("TZ", mKept->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

  // Changes the zone again, as a change of summer time changes the offset.
  void set(const std::string& zone) {
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }

 private:
  std::optional<std::string> mKept;
};
