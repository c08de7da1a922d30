#pragma once
// Shared by the benchmarks that place their work on chosen processors.

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <vector>

namespace bench {

// Up to `count` distinct processors this process may run on: the last ones of its affinity mask
// (the first ones carry most of the machine's other work).
inline std::vector<int> lastCores(std::size_t count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cores;
  for (int c = CPU_SETSIZE - 1; c >= 0 && cores.size() < count; --c) {
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  }
  return cores;
}

// Keeps the calling thread (and what it starts afterwards: threads and child processes inherit
// it) on `core`; false, with a message, when the system refuses.
inline bool pinCurrentThread(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
    std::fprintf(stderr, "cannot pin a thread to core %d\n", core);
    return false;
  }
  return true;
}

}  // namespace bench
