#include "SharingThreads.h"

#include <boost/thread/thread.hpp>

namespace DXQ {

SharingThreads& SharingThreads::instance() {
  static SharingThreads threads;
  return threads;
}

SharingThreads::SharingThreads() = default;

SharingThreads::~SharingThreads() {
  std::vector<std::unique_ptr<boost::thread>> all;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (Slot& slot : mSlots) {
      if (slot.current) all.push_back(std::move(slot.current));
      for (auto& t : slot.finishing) all.push_back(std::move(t));
      slot.finishing.clear();
    }
  }
  // The code these threads run goes away with the library: wait for them however long it takes.
  for (auto& t : all) t->interrupt();
  for (auto& t : all) {
    if (t->joinable() && t->get_id() != boost::this_thread::get_id()) t->join();
  }
}

bool SharingThreads::isRecorded(Kind kind) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSlots[static_cast<int>(kind)].current != nullptr;
}

bool SharingThreads::reapFinishing(std::vector<std::unique_ptr<boost::thread>>& finishing,
                                   std::chrono::milliseconds limit) {
  for (auto it = finishing.begin(); it != finishing.end();) {
    if ((*it)->try_join_for(boost::chrono::milliseconds(limit.count()))) {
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
  std::vector<std::unique_ptr<boost::thread>> finishing;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (slot.current) return false;
    finishing.swap(slot.finishing);
  }
  // Joined without the lock: the finishing thread may itself be starting or stopping the timer.
  const bool allEnded = reapFinishing(finishing, kStopLimit);
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& t : finishing) slot.finishing.push_back(std::move(t));
  if (!allEnded || slot.current) return false;
  slot.current = std::make_unique<boost::thread>(std::move(body));
  return true;
}

bool SharingThreads::stop(Kind kind) {
  std::unique_ptr<boost::thread> thread;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    thread = std::move(mSlots[static_cast<int>(kind)].current);
  }
  if (!thread) return false;
  thread->interrupt();
  // A thread cannot wait for itself: it is joined later, by the next start or the destructor.
  const bool self = thread->get_id() == boost::this_thread::get_id();
  if (self || !thread->try_join_for(boost::chrono::milliseconds(kStopLimit.count()))) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSlots[static_cast<int>(kind)].finishing.push_back(std::move(thread));
  }
  return true;
}

}  // namespace DXQ
