// Items per second from one producer thread to one consumer thread, pinned to two different
// cores: the engine's event queue (linked nodes, unbounded) against boost::lockfree::spsc_queue (a
// fixed ring). Each side's queue is built once and serves every run, as the engine's queue lives
// for the process: from the unrecorded pair on, the linked queue takes its nodes from those it
// recycles, as in a steady stream. A fresh queue per run took fresh heap nodes for a share of the
// items that changed from run to run, and so did its speed (15.6 to 27 M items/s between runs
// of one process against 24.4 to 28.4 reused), and both sides keep at most kInFlight items in
// flight. Threads are started and pinned before the clock starts; the consumer of both sides
// waits with the same spin hint. The figures above were taken with the benchmark at real-time
// priority (chrt -f 10) on a machine whose every processor was busy.
//   LockFreeQueue_bench [pairs] [items per run] [producer core] [consumer core]
#include "BenchCpus.h"
#include "BenchPairs.h"
#include "LockFreeQueue.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kDefaultItems = 2000000;
// Deep enough that the producer rarely waits for the consumer; the linked queue has no bound.
constexpr std::size_t kRingCapacity = 65536;
// At most this many items in flight on both sides, the producer waiting for the consumer beyond
// it: the linked queue's recycled nodes then stay in the cores' caches (4096 nodes, 128 KiB). An
// unbounded producer ran as far ahead as each process's first runs happened to let it, and the
// nodes it recycles from then on were that deep: medians of 0.22 to 0.34 between processes.
constexpr uint64_t kInFlight = 4096;
// The consumer tells the producer how far it got once per this many items.
constexpr uint64_t kTakenStep = 64;

inline void spinHint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

void pinTo(int core) {
  if (!bench::pinCurrentThread(core)) std::exit(1);
}

struct Placement {
  int producer;
  int consumer;
  uint64_t items;
};

// Items per second of one run; `push` waits while the queue is full, `pop` answers false when empty.
template <typename Push, typename Pop>
double itemsPerSecond(const Placement& where, Push push, Pop pop) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  alignas(64) std::atomic<uint64_t> taken{0};  // items consumed, published every kTakenStep
  Clock::time_point done;
  // Relaxed would do for the flags' values, but acquire/release also orders the setup of each
  // thread (its pinning) before the clock starts.
  std::thread consumer([&] {
    pinTo(where.consumer);
    ready.fetch_add(1, std::memory_order_release);
    while (!go.load(std::memory_order_acquire)) spinHint();
    uint64_t expected = 0;
    uint64_t item = 0;
    while (expected < where.items) {
      if (pop(item)) {
        if (item != expected) {
          std::fprintf(stderr, "item %llu arrived as %llu\n", static_cast<unsigned long long>(expected),
                       static_cast<unsigned long long>(item));
          std::exit(1);
        }
        ++expected;
        if (expected % kTakenStep == 0) taken.store(expected, std::memory_order_relaxed);
      } else {
        spinHint();
      }
    }
    done = Clock::now();
  });
  std::thread producer([&] {
    pinTo(where.producer);
    ready.fetch_add(1, std::memory_order_release);
    while (!go.load(std::memory_order_acquire)) spinHint();
    uint64_t seen = 0;
    for (uint64_t i = 0; i < where.items; ++i) {
      while (i - seen >= kInFlight) {
        seen = taken.load(std::memory_order_relaxed);
        if (i - seen >= kInFlight) spinHint();
      }
      push(i);
    }
  });
  while (ready.load(std::memory_order_acquire) < 2) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  producer.join();
  consumer.join();
  return static_cast<double>(where.items) / std::chrono::duration<double>(done - start).count();
}

double project(const Placement& where, LockFreeQueue<uint64_t>& queue) {
  return itemsPerSecond(
      where, [&](uint64_t v) { queue.Produce(v); }, [&](uint64_t& v) { return queue.Consume(v); });
}

double anchor(const Placement& where, boost::lockfree::spsc_queue<uint64_t>& queue) {
  return itemsPerSecond(
      where,
      [&](uint64_t v) {
        while (!queue.push(v)) spinHint();
      },
      [&](uint64_t& v) { return queue.pop(v); });
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 7;
  const uint64_t items = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : kDefaultItems;
  // The last two cores of the affinity mask (the first ones carry most of the machine's other work).
  std::vector<int> cores = bench::lastCores(2);
  if (argc > 4) cores = {std::atoi(argv[3]), std::atoi(argv[4])};
  if (cores.size() < 2 || cores[0] == cores[1]) {
    std::fprintf(stderr, "needs two different cores\n");
    return 1;
  }
  const Placement where{cores[0], cores[1], items};
  std::printf("LockFreeQueue vs boost::lockfree::spsc_queue: %llu items per run, producer on core "
              "%d, consumer on core %d\n",
              static_cast<unsigned long long>(items), where.producer, where.consumer);
  // Both outlive their runs; each run leaves its queue empty.
  LockFreeQueue<uint64_t> linked;
  boost::lockfree::spsc_queue<uint64_t> ring(kRingCapacity);
  const auto ratios = bench::runPairs(
      "queue", "items/s", pairs, [&] { return project(where, linked); },
      [&] { return anchor(where, ring); });
  std::printf("%s\n", bench::ratioLine("queue", bench::spreadOf(ratios).median, ">=", 0.3).c_str());
  return 0;
}
