#include "FunctionTimer.h"
#include "TLLogger.h"
#include "TestEnvironment.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace {

namespace pt = boost::posix_time;

// Fails if the elapsed time is rounded instead of cut to whole milliseconds, or if the start and
// end lines are missing when the scope is left by an exception.
TEST(FunctionTimer, LogsStartAndTruncatedMilliseconds) {
  tltest::dataHome();
  struct Case {
    const char* name;
    long elapsedMicroseconds;
    const char* expected;
  };
  const Case cases[] = {
      {"timer 999us", 999, "timer 999us exited in 0 ms."},
      {"timer 1000us", 1000, "timer 1000us exited in 1 ms."},
      {"timer 1999us", 1999, "timer 1999us exited in 1 ms."},
      {"timer 2.5s", 2500400, "timer 2.5s exited in 2500 ms."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pt::ptime start = pt::time_from_string("2020-01-01 10:00:00.500000");
    int readings = 0;
    auto clock = [&]() { return readings++ == 0 ? start : start + pt::microseconds(c.elapsedMicroseconds); };
    try {
      FunctionTimer timer(c.name, clock);
      throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    std::string log = tltest::readLog(tltest::openLogPath());
    EXPECT_NE(log.find("FunctionTimer::FunctionTimer]\t" + std::string(c.name) + " started."), std::string::npos);
    EXPECT_NE(log.find("FunctionTimer::~FunctionTimer]\t" + std::string(c.expected) + "\n"), std::string::npos)
        << log;
  }
}

}  // namespace
