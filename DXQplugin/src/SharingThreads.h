#pragma once

#include "TLThreadSlot.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace DXQ {

// The process's sharing threads: at most one window thread, one desktop thread and one pacing
// timer at a time, whichever scripting object started them.
//
// Stopping interrupts the thread (boost::thread interruption) and waits for it, bounded: a thread
// busy with a capture finishes that pass first. One that has not ended within kStopLimit is kept
// aside, and no thread of its kind starts until it has ended, so two runs of one kind never
// overlap. The destructor (library unload) interrupts and joins every thread.
//
// Each thread runs one run of its kind, numbered by its start; a stop of that kind ends the run,
// and so does the next start. A thread whose run has ended must start nothing more: its stop may
// already have looked for what it would start. Runs are counted here, per process like the
// threads, so a stop ends the run of the thread it interrupts whichever scripting object started
// that thread.
//
// Any thread may call any method. A thread that stops itself is interrupted and forgotten
// without waiting (it cannot join itself).
class SharingThreads {
 public:
  enum class Kind { Window, Desktop, Timer };

  // How long a stop waits for a thread: a pass in progress (one capture, scaling and encoding
  // of a picture of at most 7680x4320) ends well within it; beyond it the caller (the browser's
  // thread) must not hang.
  static constexpr std::chrono::milliseconds kStopLimit{3000};

  static SharingThreads& instance();

  SharingThreads();
  ~SharingThreads();
  SharingThreads(const SharingThreads&) = delete;
  SharingThreads& operator=(const SharingThreads&) = delete;

  bool isRecorded(Kind kind) const;
  // Starts `body` on a new thread recorded as `kind`, with the number of the run it begins,
  // unless one is recorded or an earlier one of that kind is still finishing after a further
  // wait of at most kStopLimit; answers whether it started. The body may start and stop threads
  // of another kind.
  bool start(Kind kind, std::function<void(uint64_t run)> body);
  // Ends the current run of `kind`, then interrupts and forgets the recorded thread and waits for
  // it (at most kStopLimit). Answers whether one was recorded.
  bool stop(Kind kind);
  // Whether `run` is still the current run of `kind`.
  bool isCurrent(Kind kind, uint64_t run) const;

 private:
  using Slot = TLThreadSlot<boost::thread>;

  std::mutex mStartMutex[3];           // by Kind: held for a whole start
  Slot mSlots[3];                      // by Kind
  std::atomic<uint64_t> mRuns[3] = {};  // by Kind: the number of the current run
};

}  // namespace DXQ
