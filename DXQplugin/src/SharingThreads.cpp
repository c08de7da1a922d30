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

bool SharingThreads::start(Kind kind, std::function<void()> body) {
  // One start of a kind at a time, so none can begin while another still waits for old threads.
  std::lock_guard<std::mutex> starting(mStartMutex[static_cast<int>(kind)]);
  Slot& slot = mSlots[static_cast<int>(kind)];
  if (slot.busy()) return false;
  // A finishing thread may itself be starting or stopping the timer: the slot waits for it
  // without a lock of its own.
  if (!slot.reapFinishing(kStopLimit)) return false;
  return slot.start(std::move(body));
}

bool SharingThreads::stop(Kind kind) {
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
