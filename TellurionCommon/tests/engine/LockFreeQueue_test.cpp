#include "LockFreeQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts the live copies of itself, so tests can see how many nodes a queue holds.
struct Counted {
  static int live;
  int value = 0;
  Counted() { ++live; }
  explicit Counted(int v) : value(v) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
};
int Counted::live = 0;

// Fails if an empty queue hands out a value or overwrites the caller's slot, or if items do not
// come out in the order they went in.
TEST(LockFreeQueue, EmptyQueueLeavesTheSlotAndItemsKeepTheirOrder) {
  LockFreeQueue<int> queue;
  int slot = 42;
  EXPECT_FALSE(queue.Consume(slot));
  EXPECT_EQ(42, slot);
  for (int i = 1; i <= 5; ++i) {
    queue.Produce(i);
  }
  std::vector<int> taken;
  while (queue.Consume(slot)) {
    taken.push_back(slot);
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), taken);
  EXPECT_FALSE(queue.Consume(slot));
  EXPECT_EQ(5, slot);
}

// Fails if consumed nodes are released too early (the node at the divider is still the
// consumer's) or never (memory grows with every event of a long call).
TEST(LockFreeQueue, ConsumedNodesAreReleasedByTheNextProduce) {
  Counted::live = 0;
  {
    LockFreeQueue<Counted> queue;
    Counted slot;
    const int base = Counted::live;  // the initial node and the slot
    queue.Produce(Counted(1));
    queue.Produce(Counted(2));
    EXPECT_EQ(base + 2, Counted::live);
    ASSERT_TRUE(queue.Consume(slot));
    EXPECT_EQ(1, slot.value);
    queue.Produce(Counted(3));  // releases the initial node only
    EXPECT_EQ(base + 2, Counted::live);
    ASSERT_TRUE(queue.Consume(slot));
    ASSERT_TRUE(queue.Consume(slot));
    EXPECT_EQ(3, slot.value);
    EXPECT_EQ(base + 2, Counted::live);  // nothing is freed by the consumer
    queue.Produce(Counted(4));          // releases the nodes of 1 and 2, keeps the divider's
    EXPECT_EQ(base + 1, Counted::live);
  }
  EXPECT_EQ(0, Counted::live);
}

// Fails if a reused node is linked in twice or keeps its old link (items lost, repeated or a loop),
// if reuse overwrites a value still waiting, or if consumed values are kept instead of released
// (memory would grow with every event instead of staying at the queue's deepest point). Bursts of
// changing depth move nodes between the waiting part and the reusable part of the chain.
TEST(LockFreeQueue, ReusedNodesKeepOrderAndReleaseConsumedValues) {
  struct Burst {
    int produce;
    int consume;
  };
  const std::vector<Burst> bursts = {{1, 1}, {3, 1}, {1, 3}, {5, 2}, {2, 4}, {7, 7},
                                     {1, 0}, {0, 1}, {50, 49}, {2, 3}, {4, 0}, {0, 5}};
  constexpr int kRounds = 40;
  Counted::live = 0;
  {
    LockFreeQueue<Counted> queue;
    Counted slot;
    int next = 0;
    int expected = 0;
    int waiting = 0;
    int deepest = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (const Burst& b : bursts) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", burst " << b.produce << "/" << b.consume);
        for (int i = 0; i < b.produce; ++i) queue.Produce(Counted(next++));
        waiting += b.produce;
        deepest = std::max(deepest, waiting);
        for (int i = 0; i < b.consume; ++i) {
          ASSERT_TRUE(queue.Consume(slot));
          ASSERT_EQ(expected++, slot.value);
        }
        waiting -= b.consume;
        // Values live only in nodes, and a node is added only when none can be reused: the slot,
        // at most the deepest number of waiting values, the divider's and one being added.
        ASSERT_LE(Counted::live, 1 + deepest + 2);
      }
    }
    EXPECT_EQ(0, waiting);
    EXPECT_FALSE(queue.Consume(slot));
  }
  EXPECT_EQ(0, Counted::live);
}

// Fails if destroying a queue with items still in it leaks its nodes or frees what the items
// point at, or if drain() does not hand every waiting item over in order.
TEST(LockFreeQueue, WaitingItemsCanBeDrainedAndTheQueueFreesOnlyItsNodes) {
  std::vector<std::unique_ptr<int>> owned;
  for (int i = 0; i < 4; ++i) {
    owned.push_back(std::make_unique<int>(i));
  }
  {
    LockFreeQueue<int*> queue;
    for (auto& item : owned) {
      queue.Produce(item.get());
    }
  }  // ASan reports a leak of nodes here, or a double free of the items below
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(i, *owned[static_cast<size_t>(i)]);
  }

  LockFreeQueue<int*> queue;
  for (auto& item : owned) {
    queue.Produce(item.get());
  }
  int* first = nullptr;
  ASSERT_TRUE(queue.Consume(first));
  std::vector<int> drained;
  EXPECT_EQ(3u, queue.drain([&](int* item) { drained.push_back(*item); }));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), drained);
  EXPECT_EQ(0u, queue.drain([](int*) { ADD_FAILURE() << "queue should be empty"; }));
}

// Fails if a producer thread and a consumer thread running at once lose, duplicate or reorder
// items (ThreadSanitizer also checks the publication of each node).
TEST(LockFreeQueue, OneProducerAndOneConsumerThreadKeepEveryItemInOrder) {
  constexpr uint64_t kItems = 200000;
  LockFreeQueue<uint64_t> queue;
  std::vector<uint64_t> received;
  received.reserve(kItems);
  std::thread consumer([&] {
    uint64_t item = 0;
    while (received.size() < kItems) {
      if (queue.Consume(item)) {
        received.push_back(item);
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::thread producer([&] {
    for (uint64_t i = 1; i <= kItems; ++i) {
      queue.Produce(i);
    }
  });
  producer.join();
  consumer.join();
  ASSERT_EQ(kItems, received.size());
  for (uint64_t i = 0; i < kItems; ++i) {
    if (received[i] != i + 1) {
      FAIL() << "item " << i << " is " << received[i];
    }
  }
  uint64_t extra = 0;
  EXPECT_FALSE(queue.Consume(extra));
}

}  // namespace
