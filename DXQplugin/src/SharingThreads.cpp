#include "SharingThreads.h"

#include <vector>

namespace DXQ {

SharingThreads& SharingThreads::instance() {
  static SharingThreads threads;
  return threads;
}

SharingThreads::SharingThreads() = default;

SharingThreads::~SharingThreads() {
  std::vector<Slot::Bounded> all;
  for (Slot& slot : mSlots) {
    for (Slot::Bounded& thread : slot.takeAll()) all.push_back(std::move(thread));
  }
  // The code these threads run goes away with the library: wait for them however long it takes.
  for (Slot::Bounded& thread : all) thread.thread().interrupt();
  for (Slot::Bounded& thread : all) thread.join();
}

bool SharingThreads::isRecorded(Kind kind) const { return mSlots[static_cast<int>(kind)].busy(); }

bool SharingThreads::start(Kind kind, std::function<void(uint64_t run)> body) {
  // One start of a kind at a time, so none can begin while another still waits for old threads.
  std::lock_guard<std::mutex> starting(mStartMutex[static_cast<int>(kind)]);
  Slot& slot = mSlots[static_cast<int>(kind)];
  if (slot.busy()) return false;
  // A finishing thread may itself be starting or stopping the timer: the slot waits for it
  // without a lock of its own.
  if (!slot.reapFinishing(kStopLimit)) return false;
  const uint64_t run = ++mRuns[static_cast<int>(kind)];
  return slot.start([body = std::move(body), run] { body(run); });
}

bool SharingThreads::isCurrent(Kind kind, uint64_t run) const { return mRuns[static_cast<int>(kind)] == run; }

bool SharingThreads::stop(Kind kind) {
  // First: the thread may be past its interruption points, about to start something that this
  // stop's caller is going to look for.
  ++mRuns[static_cast<int>(kind)];
  Slot& slot = mSlots[static_cast<int>(kind)];
  Slot::Bounded thread = slot.release();
  if (!thread.joinable()) return false;
  thread.thread().interrupt();
  // A thread cannot wait for itself (it is kept at once): it is joined later, by the next start
  // or the destructor.
  slot.finish(std::move(thread), kStopLimit);
  return true;
}

}  // namespace DXQ
