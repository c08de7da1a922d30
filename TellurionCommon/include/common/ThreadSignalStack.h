#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace tl::platform {

// The calling thread's alternate signal stack, from construction to destruction: a crash signal
// that finds the thread's own stack used up (a stack overflow) still runs the crash handler, whose
// actions ask for this stack (SA_ONSTACK), so the thread's crash is dumped and its lines logged.
// The kernel starts every new thread without one, so every thread the project starts makes its own
// (startThread(), withSignalStack()); the crash handler makes one for the thread that installs it.
//
// The memory is mapped, never written here: the kernel provides a page when a handler first
// touches it, so a thread pays for no page of it until a crash.
//
// What changes it:
//   - destruction: the stack the thread had before is put back and the memory freed;
//   - another stack set over this one meanwhile (a library's crash handler of its own): that one
//     names this one as the stack to put back, so destruction leaves it in place and keeps the
//     memory for good;
//   - destruction on another thread (a crash handler that its last holder removes): the thread
//     that made it may still run with it, so the memory is kept for good;
//   - no memory, or the kernel refuses the stack: the thread runs without one (set() is false).
// Thread: made on the thread whose stack it is, and normally destroyed there.
class ThreadSignalStack {
 public:
  // Room for the crash handler, the unwinder and the callbacks' log lines.
  static constexpr std::size_t kBytes = 256u << 10;

  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  // Whether the thread runs with this stack (from the construction on).
  bool set() const { return mSet; }

 private:
  void* mData;
  // The stack the thread had before, put back by the destructor.
  void* mPreviousData = nullptr;
  std::size_t mPreviousSize = 0;
  int mPreviousFlags = 0;
  bool mSet = false;
};

// `body` made to run with a signal stack of the calling thread's own for as long as it runs: the
// body of a thread the project starts. It takes the arguments `body` takes, as std::invoke does.
template <class Body>
auto withSignalStack(Body&& body) {
  return [body = std::forward<Body>(body)](auto&&... arguments) mutable -> decltype(auto) {
    const ThreadSignalStack stack;
    return std::invoke(body, std::forward<decltype(arguments)>(arguments)...);
  };
}

// A new `Thread` (std::thread, boost::thread) that runs body(arguments...) with a signal stack of
// its own: how the project starts every thread. Throws what the thread's constructor throws.
template <class Thread, class Body, class... Arguments>
Thread startThread(Body&& body, Arguments&&... arguments) {
  return Thread(withSignalStack(std::forward<Body>(body)), std::forward<Arguments>(arguments)...);
}

}  // namespace tl::platform
