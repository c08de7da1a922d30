#include "LockSeam.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <memory>
#include <utility>

#include <fcntl.h>

extern "C" int __real_fcntl(int fd, int cmd, ...);

namespace lockseam {
namespace {
std::atomic<int> gRefusal{0};  // the error of the next lock; 0: none is refused
// The step of the next lock; null: none. Atomic, not under a mutex: the log file tests also count
// and hold mutex locks (WriteSeam.h), which a lock of this seam's must not add to.
std::atomic<std::function<void(int)>*> gBeforeNextLock{nullptr};

// The step of the next lock, taken out so that the locks it takes itself pass.
std::unique_ptr<std::function<void(int)>> takeStep() {
  return std::unique_ptr<std::function<void(int)>>(gBeforeNextLock.exchange(nullptr));
}
}  // namespace

void refuseNextLock(int error) { gRefusal.store(error); }

void runBeforeNextLock(std::function<void(int fd)> step) {
  delete gBeforeNextLock.exchange(new std::function<void(int)>(std::move(step)));
}

}  // namespace lockseam

extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
  // Every command takes one argument at most, an integer or a pointer: passed on as the C
  // library's own fcntl() reads it.
  va_list args;
  va_start(args, cmd);
  void* const argument = va_arg(args, void*);
  va_end(args);
  if (cmd == F_OFD_SETLK) {
    if (const auto step = lockseam::takeStep()) (*step)(fd);
    const int error = lockseam::gRefusal.exchange(0);
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return __real_fcntl(fd, cmd, argument);
}
