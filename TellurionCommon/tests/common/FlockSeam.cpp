#include "FlockSeam.h"

#include <utility>

namespace tltest {
std::function<void()> gBeforeNextFlock;
}  // namespace tltest

extern "C" int __wrap_flock(int fd, int operation) {
  if (tltest::gBeforeNextFlock) {
    const std::function<void()> step = std::move(tltest::gBeforeNextFlock);
    tltest::gBeforeNextFlock = nullptr;
    step();
  }
  return __real_flock(fd, operation);
}
