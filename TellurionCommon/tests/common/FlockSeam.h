#pragma once

// A link seam for the programs built with --wrap=flock (FlockSeam.cpp): a step that runs once,
// inside the next flock() of the process, before the C library's, so that a test can act between
// a lock's open and its flock. Set and read on the test's thread.
#include <functional>

// The C library's flock(), past the seam.
extern "C" int __real_flock(int fd, int operation);

namespace tltest {
extern std::function<void()> gBeforeNextFlock;
}  // namespace tltest
