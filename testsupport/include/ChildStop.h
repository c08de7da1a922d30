#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <string>

namespace tltest {

// How long a child has between the first SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kStopGrace{5000};

// Ends a child a test started, within `patience` + `grace` whatever the child does: first
// `patience` for it to end by itself (a program told to quit, a browser past its page's time
// limit), then SIGTERM, sent again every 100 ms, then SIGKILL once `grace` has passed since the
// first; reaps it and answers how it ended. A child that needed SIGKILL is named (`name` and its
// pid) in a line on standard error, which the test's output shows. A child that has ended already
// is reaped at once, without a signal; one reaped before answers a WaitFailed outcome.
tl::platform::ChildProcess::Outcome stopChild(tl::platform::ChildProcess& child, const std::string& name,
                                              std::chrono::milliseconds patience = {},
                                              std::chrono::milliseconds grace = kStopGrace);

}  // namespace tltest
