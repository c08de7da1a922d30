#pragma once

// Tells whether this thread is already inside a section, as when a signal handler (the crash
// handler's lines) interrupts the thread in the middle of it: a section that takes a lock or
// waits for its own work must then not wait for itself. `flag` is a thread_local of the section;
// the outermost entry sets it for its scope.
class ThreadReentry {
 public:
  explicit ThreadReentry(bool& flag) : mFlag(flag), mOutermost(!flag) { flag = true; }
  ~ThreadReentry() {
    if (mOutermost) mFlag = false;
  }
  ThreadReentry(const ThreadReentry&) = delete;
  ThreadReentry& operator=(const ThreadReentry&) = delete;

  bool reentered() const { return !mOutermost; }

 private:
  bool& mFlag;
  const bool mOutermost;
};
