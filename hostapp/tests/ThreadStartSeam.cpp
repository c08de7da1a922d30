#include "ThreadStartSeam.h"

#include <cerrno>

#include <dlfcn.h>
#include <pthread.h>

namespace threadstartseam {
namespace {
// Read only by the thread that set it, inside its own pthread_create().
thread_local bool tRefuse = false;
}  // namespace

RefuseThreadsHere::RefuseThreadsHere() { tRefuse = true; }
RefuseThreadsHere::~RefuseThreadsHere() { tRefuse = false; }

}  // namespace threadstartseam

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*body)(void*), void* __restrict argument) noexcept {
  if (threadstartseam::tRefuse) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // The next definition: the C library's, or a sanitizer's that wraps it.
  static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, body, argument);
}
