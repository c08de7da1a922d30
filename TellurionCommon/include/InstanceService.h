#pragma once

#include <memory>
#include <mutex>
#include <string>

// Makes sure only one conference client of this user drives calls at a time, through the lock
// named "TellurionMutex" (a lock file held with flock; the kernel frees it when its holder dies).
//
// start() checks and takes the lock in one step, so two programs started together can never both
// run. Any thread; start, stop and isAnotherInstanceRunning never overlap on one object.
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

  // Takes the lock. Returns false (and logs) when another holder has it; the object then counts
  // as started but owns nothing.
  bool start();
  // Releases the lock when started.
  void stop();
  // True when some holder (another process, another object, or this one) has the lock.
  bool isAnotherInstanceRunning();
  // True when this object holds the lock.
  bool ownsLock() const;

  // Path of the lock file: $XDG_RUNTIME_DIR/TellurionMutex.lock, else in the company folder.
  static std::string lockFilePath();

  static bool isAnotherInstanceRunningWithValidPID();
  static bool processExists(unsigned int pid);

 private:
  mutable std::mutex instanceLock;
  bool isStarted = false;  // guarded by instanceLock
  std::unique_ptr<tl::platform::FileLock> mutexHandle;  // guarded by instanceLock
};
