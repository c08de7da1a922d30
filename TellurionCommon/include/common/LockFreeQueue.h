#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// An unbounded queue for exactly one producer thread and one consumer thread, without locks.
// Linked nodes: `first` .. `divider` are consumed nodes that the producer releases lazily,
// the values after `divider` up to `last` wait to be taken; the queue is empty when
// divider == last. The node at `divider` is never released while the queue lives.
//
// Released nodes are not freed but kept, their values destroyed, in a chain in front of `first`
// (from `mRecycled`) and reused by later Produce calls, so a steady stream allocates nothing and
// memory stays at the deepest the queue has been. The producer looks at `divider` (and so
// releases consumed values) only when that chain is empty: a consumed value may outlive its
// Consume until then, and is always destroyed by the queue's destructor at the latest.
//
// Threads: Produce from the producer only, Consume/drain from the consumer only (each may be a
// different thread over time as long as the hand-over is synchronised). The destructor needs
// both sides stopped. Values are not owned: destroying the queue frees its nodes, not what
// pointer values point at; the consumer drains what it must give back before that.
template <typename T>
class LockFreeQueue {
 public:
  LockFreeQueue() {
    std::unique_ptr<Node> initial = std::make_unique<Node>();
    initial->construct(T());
    Node* node = initial.release();
    mRecycled = node;
    first = node;
    mTail = node;
    mCachedLast = node;
    divider.store(node, std::memory_order_relaxed);
    last.store(node, std::memory_order_relaxed);
  }

  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;

  ~LockFreeQueue() {
    // Nodes before `first` hold no value any more; from `first` on every node holds one.
    bool holdsValue = false;
    for (Node* node = mRecycled; node != nullptr;) {
      std::unique_ptr<Node> doomed(node);
      node = doomed->next;
      holdsValue = holdsValue || doomed.get() == first;
      if (holdsValue) doomed->destroy();
    }
  }

  // Producer side: appends one value, in a reused node when there is one.
  void Produce(const T& value) {
    if (mRecycled == first) releaseConsumed();
    Node* node = mRecycled;
    std::unique_ptr<Node> fresh;
    if (node == first) {
      fresh = std::make_unique<Node>();
      node = fresh.get();
    }
    node->construct(value);  // may throw: nothing is unlinked or published yet
    if (fresh) {
      fresh.release();
    } else {
      mRecycled = node->next;
    }
    node->next = nullptr;
    mTail->next = node;
    mTail = node;
    // Release: the node's value and the link to it are visible to a consumer that sees the node
    // through `last`.
    last.store(node, std::memory_order_release);
  }

  // Consumer side: takes the oldest value into `slot` and returns true; on an empty queue
  // returns false and leaves `slot` untouched.
  bool Consume(T& slot) {
    // `divider` is written only by this thread; relaxed reads our own latest store.
    Node* current = divider.load(std::memory_order_relaxed);
    if (current == mCachedLast) {
      // Acquire: pairs with the producer's release of `last`, making the published nodes' values
      // and every link up to it visible. Only read when the nodes known so far are used up, so
      // the producer's line is not pulled over for every item.
      mCachedLast = last.load(std::memory_order_acquire);
      if (current == mCachedLast) return false;
    }
    Node* next = current->next;
    slot = next->value();
    // Release: our read of the value is done before the producer, acquiring `divider`, may
    // destroy it and reuse the node.
    divider.store(next, std::memory_order_release);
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
  // Raw storage, so that a node can outlive its value and carry the next one.
  struct Node {
    template <typename V>
    void construct(V&& v) {
      new (&storage) T(std::forward<V>(v));
    }
    T& value() { return *std::launder(reinterpret_cast<T*>(&storage)); }
    void destroy() { value().~T(); }

    alignas(T) unsigned char storage[sizeof(T)];
    Node* next = nullptr;  // written by the producer before the node after it is published
  };

  // Producer side: destroys the values of the nodes the consumer has moved past and leaves
  // those nodes for reuse (they stay linked in front of `first`).
  void releaseConsumed() {
    // Acquire: pairs with the consumer's release of `divider`, so it has finished reading a
    // node's value before we destroy it and reuse the node.
    Node* const consumed = divider.load(std::memory_order_acquire);
    while (first != consumed) {
      first->destroy();
      first = first->next;
    }
  }

  // Fields on their own cache lines: the producer's, the consumer's and each shared pointer, so
  // that one side's writes do not take the line the other side is reading.
  static constexpr std::size_t kCacheLine = 64;

  // Producer only.
  alignas(kCacheLine) Node* mRecycled;  // oldest node; up to `first` they hold no value
  Node* first;                          // oldest node still holding a value
  Node* mTail;                          // the producer's copy of `last`
  // Consumer only: the newest node the consumer has seen published.
  alignas(kCacheLine) Node* mCachedLast;
  alignas(kCacheLine) std::atomic<Node*> divider;  // written by the consumer, read by the producer
  // (The alignment also rounds the object's size up, so nothing after it shares this line.)
  alignas(kCacheLine) std::atomic<Node*> last;     // written by the producer, read by the consumer
};
