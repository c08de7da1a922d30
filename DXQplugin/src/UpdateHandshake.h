#pragma once

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace DXQ {

// The pacing handshake between the page and a sharing thread: the thread sends one update, then
// waits until the page asks for the next one with getUpdates, which also says what kind of update
// it wants.
//
// A request that arrives while the thread builds or sends its update answers that update; the
// thread never sleeps or captures while holding the lock, so getUpdates on the browser's thread
// waits only for the few instructions under it.
//
// Shared (shared_ptr) between the scripting object and its sharing threads. Any thread may call
// request() and updateType(); waitForRequest() belongs to the sharing thread of the run.
class UpdateHandshake {
 public:
  // Update kinds: only the changed rectangles, or the whole picture.
  static constexpr int kChangedRects = 1;
  static constexpr int kWholeFrame = 2;

  // getUpdates: 1 asks for changed rectangles, any other value for the whole picture; wakes the
  // waiting thread.
  void request(int type);
  int updateType() const;
  // A new run starts with no request pending.
  void beginRun();
  // Waits until a request came after the last wait (or beginRun) and takes it. An interruption
  // point: throws boost::thread_interrupted when the thread is interrupted.
  void waitForRequest();

 private:
  mutable boost::mutex mMutex;
  boost::condition_variable mCondition;
  int mUpdateType = kWholeFrame;  // guarded by mMutex; the first update is whole in any case
  bool mRequested = false;        // guarded by mMutex
};

}  // namespace DXQ
