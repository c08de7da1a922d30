/*
 * Logs a scope's start when the object is built and its elapsed time when it is destroyed, both
 * read from the injected clock.
 */
#include "FunctionTimer.h"

#include "TLLogger.h"

#include <boost/date_time/posix_time/posix_time.hpp>

boost::posix_time::ptime FunctionTimer::localNow() {
  return boost::posix_time::microsec_clock::local_time();
}

FunctionTimer::FunctionTimer(const std::string& name, Clock clock)
    : mName(name), mClock(std::move(clock)), mStart(mClock()) {
  TL_DEBUG_LOG("util", mName << " started.");
}

FunctionTimer::~FunctionTimer() {
  // Integer division truncates: 2999 microseconds give 2 ms.
  const long long elapsedMs = (mClock() - mStart).total_microseconds() / 1000;
  TL_DEBUG_LOG("util", mName << " exited in " << elapsedMs << " ms.");
}
