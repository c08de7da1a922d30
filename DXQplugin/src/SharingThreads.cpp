#include "SharingThreads.h"

namespace DXQ {

SharingThreads& SharingThreads::instance() {
  static SharingThreads threads;
  return threads;
}

SharingThreads::SharingThreads() = default;

SharingThreads::~SharingThreads() {
  std::vector<Thread> all;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (Slot& slot : mSlots) {
      if (slot.current.joinable()) all.push_back(std::move(slot.current));
      for (Thread& t : slot.finishing) all.push_back(std::move(t));
      slot.finishing.clear();
    }
  }
  // The code these threads run goes away with the library: wait for them however long it takes.
  for (Thread& t : all) t.thread().interrupt();
  for (Thread& t : all) t.join();
}

bool SharingThreads::isRecorded(Kind kind) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSlots[static_cast<int>(kind)].current.joinable();
}

bool SharingThreads::reapFinishing(std::vector<Thread>& finishing, std::chrono::milliseconds limit) {
  for (auto it = finishing.begin(); it != finishing.end();) {
    if (it->joinFor(limit)) {
      it = finishing.erase(it);
    } else {
      ++it;
    }
  }
  return finishing.empty();
}

bool SharingThreads::start(Kind kind, std::function<void()> body) {
  // One start of a kind at a time, so none can begin while another still waits for old threads.
  std::lock_guard<std::mutex> starting(mStartMutex[static_cast<int>(kind)]);
  Slot& slot = mSlots[static_cast<int>(kind)];
  std::vector<Thread> finishing;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (slot.current.joinable()) return false;
    finishing.swap(slot.finishing);
  }
  // Joined without the lock: the finishing thread may itself be starting or stopping the timer.
  const bool allEnded = reapFinishing(finishing, kStopLimit);
  std::lock_guard<std::mutex> lock(mMutex);
  for (Thread& t : finishing) slot.finishing.push_back(std::move(t));
  if (!allEnded || slot.current.joinable()) return false;
  return slot.current.start(std::move(body));
}

bool SharingThreads::stop(Kind kind) {
  Thread thread;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    thread = std::move(mSlots[static_cast<int>(kind)].current);
  }
  if (!thread.joinable()) return false;
  thread.thread().interrupt();
  // A thread cannot wait for itself (joinFor answers at once): it is joined later, by the next
  // start or the destructor.
  if (!thread.joinFor(kStopLimit)) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSlots[static_cast<int>(kind)].finishing.push_back(std::move(thread));
  }
  return true;
}

}  // namespace DXQ
