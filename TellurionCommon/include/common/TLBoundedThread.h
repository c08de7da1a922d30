#pragma once

#include "ThreadSignalStack.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// What every TLBoundedThread shares, whatever its thread type (TLBoundedThread.cpp).
class TLBoundedThreadBase {
 protected:
  // The news that a body has returned (or left by an exception), shared by the thread and its
  // owner. Thread: any.
  class End {
   public:
    // Called first on the thread: records which thread runs the body.
    void begin();
    void markEnded();
    // True once the body has ended; waits at most `limit` for it.
    bool waitFor(std::chrono::milliseconds limit);
    bool isCurrent() const;

   private:
    mutable std::mutex mMutex;
    std::condition_variable mEndedSignal;
    bool mEnded = false;   // guarded by mMutex
    std::thread::id mId;   // guarded by mMutex; empty until the thread has begun
  };

  // Marks the end on every way out of the body: an interrupted Boost thread leaves it by an
  // exception that the thread's own code then takes.
  struct EndMark {
    End& end;
    ~EndMark() { end.markEnded(); }
  };

  // Makes the list of the library's late joins before any thread can be handed to it: a static
  // object made later than its owner would end before it.
  static void prepareLibraryEnd();
  // Calls `join` when this library's static objects end (at unload or exit), however long it
  // takes: a thread left running into an unloaded library would crash its host.
  static void joinAtLibraryEnd(std::function<void()> join);
};

// A thread that its owner joins, waiting a bounded time: the owner first asks the body to end in
// its own way (a flag, a wake-up, Boost.Thread's interrupt() through thread()), then waits. A
// thread is never detached: a wait that runs out leaves it owned, to be waited for again or
// joined for good by join() or the destructor; or the owner hands it to the joins at the end of
// the library (joinOrLeaveToLibraryEnd), and then the body must hold shared ownership of
// everything it touches.
//
// `Thread` is std::thread or boost::thread (whose interruption points some bodies use).
// Thread: one owner at a time starts, waits for, joins, moves and destroys it; none of that on the
// thread itself, except isCurrent(), joinFor() and thread().
template <class Thread = std::thread>
class TLBoundedThread : private TLBoundedThreadBase {
 public:
  TLBoundedThread() = default;
  // Joins as join() does.
  ~TLBoundedThread() { join(); }
  TLBoundedThread(TLBoundedThread&&) noexcept = default;
  // Joins this one's thread (as join()) before it takes the other's.
  TLBoundedThread& operator=(TLBoundedThread&& other) noexcept {
    if (this != &other) {
      join();
      mThread = std::move(other.mThread);
      mEnd = std::move(other.mEnd);
    }
    return *this;
  }
  TLBoundedThread(const TLBoundedThread&) = delete;
  TLBoundedThread& operator=(const TLBoundedThread&) = delete;

  // Runs `body` on a new thread; false (and nothing runs) when no thread can be made. Only when
  // no thread is held (joinable() is false). An exception leaving `body` goes on to the thread's
  // own handling (std::thread ends the program; boost::thread takes its interruption).
  [[nodiscard]] bool start(std::function<void()> body) {
    prepareLibraryEnd();
    auto end = std::make_shared<End>();
    try {
      mThread = tl::platform::startThread<Thread>([end, body = std::move(body)]() mutable {
        end->begin();
        EndMark mark{*end};
        // What the body holds goes before its end is marked: the last reference to an object
        // may be among it, and that object's destructor belongs to the bounded wait.
        std::function<void()> run = std::move(body);
        run();
      });
    } catch (const std::exception&) {
      return false;
    }
    mEnd = std::move(end);
    return true;
  }

  // A thread is held: started and not yet joined (it may have ended already).
  bool joinable() const { return mEnd != nullptr; }
  // The caller is the held thread.
  bool isCurrent() const { return mEnd && mEnd->isCurrent(); }

  // Waits up to `limit` for the body to end and joins the thread then. True when it was joined or
  // none was held; false when it still runs (and is still held). On the thread itself: false.
  [[nodiscard]] bool joinFor(std::chrono::milliseconds limit) {
    if (!mEnd) return true;
    if (mEnd->isCurrent() || !mEnd->waitFor(limit)) return false;
    mThread.join();
    mEnd.reset();
    return true;
  }

  // The final join: waits however long the body takes. Called on the thread itself it ends the
  // program, as a thread can neither wait for itself nor be left running unowned.
  void join() noexcept {
    if (!mEnd) return;
    if (mEnd->isCurrent()) std::terminate();
    mThread.join();
    mEnd.reset();
  }

  // Waits as joinFor(); a thread still running then is handed to the joins at the library's end.
  // True when it was joined here (or none was held).
  bool joinOrLeaveToLibraryEnd(std::chrono::milliseconds limit) {
    if (joinFor(limit)) return true;
    auto late = std::make_shared<Thread>(std::move(mThread));
    mEnd.reset();
    joinAtLibraryEnd([late] { late->join(); });
    return false;
  }

  // The thread itself, for a request to end of its own kind (boost::thread::interrupt).
  Thread& thread() { return mThread; }

 private:
  Thread mThread;
  std::shared_ptr<End> mEnd;  // set while a thread is held
};
