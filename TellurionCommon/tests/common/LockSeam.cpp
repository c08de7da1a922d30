#include "LockSeam.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>

#include <fcntl.h>

extern "C" int __real_fcntl(int fd, int cmd, ...);

namespace lockseam {
namespace {
std::atomic<int> gRefusal{0};  // the error of the next lock; 0: none is refused
}  // namespace

void refuseNextLock(int error) { gRefusal.store(error); }

}  // namespace lockseam

extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
  // Every command takes one argument at most, an integer or a pointer: passed on as the C
  // library's own fcntl() reads it.
  va_list args;
  va_start(args, cmd);
  void* const argument = va_arg(args, void*);
  va_end(args);
  if (cmd == F_OFD_SETLK) {
    const int error = lockseam::gRefusal.exchange(0);
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return __real_fcntl(fd, cmd, argument);
}
