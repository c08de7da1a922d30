#include "ThreadSignalStack.h"

#include <csignal>

#include <sys/mman.h>

namespace tl::platform {

ThreadSignalStack::ThreadSignalStack()
    : mData(::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
  if (mData == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = mData;
  stack.ss_size = kBytes;
  stack_t previous{};
  mSet = ::sigaltstack(&stack, &previous) == 0;
  if (!mSet) return;
  mPreviousData = previous.ss_sp;
  mPreviousSize = previous.ss_size;
  mPreviousFlags = previous.ss_flags;
}

ThreadSignalStack::~ThreadSignalStack() {
  if (mData == MAP_FAILED) return;
  if (mSet) {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || current.ss_sp != mData) {
      // Another stack was set over this one and names this one as the one to put back, or this is
      // another thread, whose stack the thread that made this one may still be: the memory stays
      // for good.
      return;
    }
    stack_t previous{};
    previous.ss_sp = mPreviousData;
    previous.ss_size = mPreviousSize;
    previous.ss_flags = mPreviousFlags & SS_DISABLE;
    (void)::sigaltstack(&previous, nullptr);
  }
  ::munmap(mData, kBytes);
}

}  // namespace tl::platform
