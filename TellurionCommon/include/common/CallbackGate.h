#pragma once

#include <mutex>
#include <utility>

// Lets a callback that another object stores (the engine's event and discovery callbacks) refer
// to its target without owning it: the stored callback keeps a shared reference to the gate and
// passes each call through it; the target closes the gate first thing in its destructor. close()
// waits for a call in progress, and every later call is dropped, so the target is never reached
// while or after it is destroyed.
//
// Thread: any. Calls through one gate are serialised; the mutex is recursive so that a call that
// leads back into the same gate on the same thread does not deadlock on the gate itself.
class CallbackGate {
 public:
  // Runs fn unless the gate is closed; true when it ran.
  template <class Fn>
  bool run(Fn&& fn) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mOpen) return false;
    std::forward<Fn>(fn)();
    return true;
  }

  void close() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mOpen = false;
  }

 private:
  std::recursive_mutex mMutex;
  bool mOpen = true;  // guarded by mMutex
};
