#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <functional>
#include <string>

// Logs (DEBUG, category "util", through the common logger) when the enclosing scope starts,
// "<name> started.", and when it ends, also by an exception, "<name> exited in <ms> ms." with the
// elapsed whole milliseconds (the rest dropped). Lives on the stack of the timed operation.
class FunctionTimer {
 public:
  using Clock = std::function<boost::posix_time::ptime()>;
  static boost::posix_time::ptime localNow();

  explicit FunctionTimer(const std::string& name, Clock clock = localNow);
  ~FunctionTimer();

  FunctionTimer(const FunctionTimer&) = delete;
  FunctionTimer& operator=(const FunctionTimer&) = delete;

 private:
  std::string mName;
  Clock mClock;
  boost::posix_time::ptime mStart;
};
