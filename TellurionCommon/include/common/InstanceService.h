#pragma once

#include <memory>
#include <mutex>
#include <string>

// Makes sure only one conference client of this user drives calls at a time, through the lock
// named "TellurionMutex" (an exclusive lock on a lock file; the kernel frees it when its holder
// dies).
//
// start() checks and takes the lock in one step, so two programs started together can never both
// run; isAnotherInstanceRunning() only looks and takes nothing, so it never makes a concurrent
// start() fail. Any thread; start, stop and isAnotherInstanceRunning never overlap on one object.
namespace tl::platform {
class FileLock;
}

class InstanceService {
 public:
  static constexpr const char* kMutexName = "TellurionMutex";

  InstanceService();
  virtual ~InstanceService();

  InstanceService(const InstanceService&) = delete;
  InstanceService& operator=(const InstanceService&) = delete;

  enum class StartResult {
    Acquired,       // this object holds the lock
    HeldElsewhere,  // another holder has it: another instance runs
    NoLock,         // no lock can be made here (no folder, no rights, another kind of object)
  };

  // Takes the lock. In every outcome the object counts as started; only Acquired owns the lock.
  [[nodiscard]] StartResult start();
  // Releases the lock when started.
  void stop();
  // True when some holder (another process, another object, or this one) has the lock.
  bool isAnotherInstanceRunning();

  // Path of the lock file: $XDG_RUNTIME_DIR/TellurionMutex.lock, else in the company folder.
  static std::string lockFilePath();

  static bool isAnotherInstanceRunningWithValidPID();
  static bool processExists(unsigned int pid);

 private:
  mutable std::mutex mInstanceLock;
  bool mStarted = false;  // guarded by mInstanceLock
  std::unique_ptr<tl::platform::FileLock> mMutexHandle;  // guarded by mInstanceLock
  // start() met something other than a lock file under the lock's name; guarded by mInstanceLock.
  bool mSameNameObject = false;
};
