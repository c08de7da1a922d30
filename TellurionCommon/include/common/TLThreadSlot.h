#pragma once

#include "TLBoundedThread.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// An owner's place for one thread of a kind at a time, and for the earlier ones that did not end
// within their owner's bounded wait. A stop frees the place at once, so the next start never
// waits for a stuck thread nor takes its place back; each thread still finishing stays owned here
// until it is joined: by a later reapFinishing(), at the latest by joinAll() or the destructor.
//
// The owner stops a thread in two steps so that it can wait without its own lock: release() (under
// that lock, if it has one) takes the current thread out, finish() (without it) waits.
//
// Thread: any; the slot's own lock is never held while a thread is waited for. The owner joins
// every thread (joinAll() or the destructor) before anything those threads use goes; neither on
// one of the slot's own threads.
template <class Thread = std::thread>
class TLThreadSlot {
 public:
  using Bounded = TLBoundedThread<Thread>;

  TLThreadSlot() = default;
  ~TLThreadSlot() { joinAll(); }
  TLThreadSlot(const TLThreadSlot&) = delete;
  TLThreadSlot& operator=(const TLThreadSlot&) = delete;

  // Runs `body` as the current thread; false (and nothing runs) when a thread is current or none
  // can be made. The thread is recorded before its body runs, so the body finds itself current.
  [[nodiscard]] bool start(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCurrent.joinable()) return false;
    return mCurrent.start(std::move(body));
  }

  // A current thread is held (started, and neither released nor joined; it may have ended).
  bool busy() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCurrent.joinable();
  }
  // The caller is the current thread.
  bool isCurrent() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCurrent.isCurrent();
  }

  // Takes the current thread out (none held: an empty one); the place is free for the next start.
  // Hand it back through finish().
  [[nodiscard]] Bounded release() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::move(mCurrent);
  }

  // Waits up to `limit` for `thread` (one that release() gave) and joins it; one still running
  // then is kept among the finishing threads. True when it was joined (or none was given). On
  // that thread itself it is kept without waiting.
  bool finish(Bounded thread, std::chrono::milliseconds limit) {
    if (thread.joinFor(limit)) return true;
    std::lock_guard<std::mutex> lock(mMutex);
    mFinishing.push_back(std::move(thread));
    return false;
  }

  // Joins the finishing threads that end within `limit`, each; true when none is left. A thread
  // does not wait for itself.
  bool reapFinishing(std::chrono::milliseconds limit) {
    std::vector<Bounded> finishing;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      finishing.swap(mFinishing);
    }
    std::vector<Bounded> left;
    for (Bounded& thread : finishing) {
      if (!thread.joinFor(limit)) left.push_back(std::move(thread));
    }
    std::lock_guard<std::mutex> lock(mMutex);
    for (Bounded& thread : left) mFinishing.push_back(std::move(thread));
    return mFinishing.empty();
  }

  // Takes every thread out, the current one first, for an owner that ends them in its own way
  // (Boost.Thread's interrupt()) before it joins them.
  [[nodiscard]] std::vector<Bounded> takeAll() {
    std::vector<Bounded> all;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCurrent.joinable()) all.push_back(std::move(mCurrent));
    for (Bounded& thread : mFinishing) all.push_back(std::move(thread));
    mFinishing.clear();
    return all;
  }

  // The final joins: waits for every thread, however long each takes.
  void joinAll() {
    for (Bounded& thread : takeAll()) thread.join();
  }

 private:
  mutable std::mutex mMutex;
  Bounded mCurrent;                // guarded by mMutex
  std::vector<Bounded> mFinishing;  // guarded by mMutex: released, not yet seen to end
};
