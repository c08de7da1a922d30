#pragma once

// A seam of the worker service tests: the test program defines pthread_create() in place of the C
// library's, so that a test can have the system refuse a thread (EAGAIN, as when a process has
// reached its thread limit), a moment that real runs give only under exhaustion. std::thread
// makes its threads inside the C++ library, where --wrap cannot reach; the program's own
// definition comes first for every caller. Nothing changes for a thread that no test refused.
namespace threadstartseam {

// While one lives, every thread that the constructing thread asks for is refused. Only that
// thread's requests: threads that others make (the logger's, the test framework's) still start.
class RefuseThreadsHere {
 public:
  RefuseThreadsHere();
  ~RefuseThreadsHere();
  RefuseThreadsHere(const RefuseThreadsHere&) = delete;
  RefuseThreadsHere& operator=(const RefuseThreadsHere&) = delete;
};

}  // namespace threadstartseam
