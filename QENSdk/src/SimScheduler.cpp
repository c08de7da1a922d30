/*
 * Runs posted tasks on its own thread in order of due time, with ties broken by post order through
 * a rising sequence number, and releases the lock while a task runs.
 */
#include "SimScheduler.h"

SimScheduler::SimScheduler() : mThread([this] { run(); }) {}

SimScheduler::~SimScheduler() { stop(); }

void SimScheduler::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  mWake.notify_all();
  if (mThread.joinable()) {
    mThread.join();
  }
}

void SimScheduler::post(std::chrono::milliseconds delay, Task task) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopping) {
      return;
    }
    // The sequence number makes every key unique, so two tasks posted for the same instant both
    // stay in the map, in post order.
    mTasks.emplace(Key{std::chrono::steady_clock::now() + delay, mNextSeq++}, std::move(task));
  }
  mWake.notify_all();
}

void SimScheduler::run() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStopping) {
    if (mTasks.empty()) {
      mWake.wait(lock);
      continue;
    }
    auto due = mTasks.begin()->first.first;
    if (std::chrono::steady_clock::now() < due) {
      mWake.wait_until(lock, due);
      continue;
    }
    Task task = std::move(mTasks.begin()->second);
    mTasks.erase(mTasks.begin());
    // Unlocking lets a running task post further tasks without deadlocking on mMutex.
    lock.unlock();
    task();
    lock.lock();
  }
  // Tasks still queued at stop are destroyed without running.
  mTasks.clear();
}
