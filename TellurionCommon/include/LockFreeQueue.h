#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

// An unbounded queue for exactly one producer thread and one consumer thread, without locks.
// Linked nodes: `first` .. `divider` are consumed nodes that the producer releases lazily,
// the values after `divider` up to `last` wait to be taken; the queue is empty when
// divider == last. The node at `divider` is never released while the queue lives.
//
// Threads: Produce from the producer only, Consume/drain from the consumer only (each may be a
// different thread over time as long as the hand-over is synchronised). The destructor needs
// both sides stopped. Values are not owned: destroying the queue frees its nodes, not what
// pointer values point at; the consumer drains what it must give back before that.
template <typename T>
class LockFreeQueue {
 public:
  LockFreeQueue() {
    Node* initial = std::make_unique<Node>(T()).release();
    first = initial;
    divider.store(initial, std::memory_order_relaxed);
    last.store(initial, std::memory_order_relaxed);
  }

  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;

  ~LockFreeQueue() {
    while (first != nullptr) {
      std::unique_ptr<Node> doomed(first);
      first = doomed->next;
    }
  }

  // Producer side: appends one value (one node allocation) and releases the nodes the consumer
  // has moved past.
  void Produce(const T& value) {
    Node* node = std::make_unique<Node>(value).release();
    // `last` is written only by this thread, so a relaxed read sees our own latest store.
    Node* tail = last.load(std::memory_order_relaxed);
    tail->next = node;
    // Full barrier: the node's value and the link to it are visible before the consumer can see
    // the node through `last`.
    last.exchange(node, std::memory_order_seq_cst);
    // Acquire: pairs with the consumer's exchange of `divider`, so it has finished reading a
    // node's value before we free that node.
    while (first != divider.load(std::memory_order_acquire)) {
      std::unique_ptr<Node> doomed(first);
      first = doomed->next;
    }
  }

  // Consumer side: takes the oldest value into `slot` and returns true; on an empty queue
  // returns false and leaves `slot` untouched.
  bool Consume(T& slot) {
    // `divider` is written only by this thread; relaxed reads our own latest store.
    Node* current = divider.load(std::memory_order_relaxed);
    // Acquire: pairs with the producer's exchange of `last`, making the published node's value
    // and every link up to it visible.
    if (current == last.load(std::memory_order_acquire)) {
      return false;
    }
    Node* next = current->next;
    slot = next->value;
    // Full barrier: our read of the value is done before the producer may free the node.
    divider.exchange(next, std::memory_order_seq_cst);
    return true;
  }

  // Consumer side: hands every waiting value to fn in order (e.g. to give queued SDK events back
  // when the engine stops) and returns how many there were.
  template <typename Fn>
  std::size_t drain(Fn&& fn) {
    std::size_t count = 0;
    T value{};
    while (Consume(value)) {
      fn(value);
      ++count;
    }
    return count;
  }

 private:
  struct Node {
    explicit Node(const T& v) : value(v) {}
    T value;
    Node* next = nullptr;  // written by the producer before the node after it is published
  };

  Node* first;                // producer only
  std::atomic<Node*> divider;  // written by the consumer, read by the producer
  std::atomic<Node*> last;     // written by the producer, read by the consumer
};
