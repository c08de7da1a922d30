// Items per second from one producer thread to one consumer thread: the engine's event queue
// (one node allocation per item, unbounded) against boost::lockfree::spsc_queue (a fixed ring).
// Figures only; nothing is asserted.

#include "LockFreeQueue.h"

#include <benchmark/benchmark.h>
#include <boost/lockfree/spsc_queue.hpp>

#include <cstdint>
#include <thread>

namespace {

constexpr uint64_t kItemsPerRound = 100000;
constexpr size_t kRingCapacity = 65536;

template <typename Push, typename Pop>
void transfer(Push push, Pop pop) {
  std::thread consumer([&] {
    uint64_t expected = 0;
    uint64_t item = 0;
    while (expected < kItemsPerRound) {
      if (pop(item)) {
        benchmark::DoNotOptimize(item);
        ++expected;
      }
    }
  });
  for (uint64_t i = 0; i < kItemsPerRound; ++i) {
    push(i);
  }
  consumer.join();
}

void BM_LockFreeQueue(benchmark::State& state) {
  for (auto _ : state) {
    LockFreeQueue<uint64_t> queue;
    transfer([&](uint64_t v) { queue.Produce(v); }, [&](uint64_t& v) { return queue.Consume(v); });
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItemsPerRound));
}

void BM_BoostSpscQueue(benchmark::State& state) {
  for (auto _ : state) {
    boost::lockfree::spsc_queue<uint64_t> queue(kRingCapacity);
    transfer(
        [&](uint64_t v) {
          while (!queue.push(v)) {
            // ring full: wait for the consumer
          }
        },
        [&](uint64_t& v) { return queue.pop(v); });
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItemsPerRound));
}

}  // namespace

BENCHMARK(BM_LockFreeQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostSpscQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
