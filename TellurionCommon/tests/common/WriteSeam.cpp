#include "WriteSeam.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include <sys/types.h>

#include <pthread.h>

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" int __real_fallocate(int fd, int mode, off_t offset, off_t length);
extern "C" int __real_ftruncate(int fd, off_t length);
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __real_pthread_mutex_trylock(pthread_mutex_t* mutex);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);

namespace writeseam {
namespace {

// Set while a marker is named: other writes pass without a look.
std::atomic<bool> gArmed{false};
std::mutex gMutex;
std::condition_variable gChanged;
std::string gHoldMarker;   // guarded by gMutex; empty when no write is to be held
std::string gInsideMarker;  // guarded by gMutex; empty when no step is to run
std::function<void()> gInsideStep;  // guarded by gMutex
bool gHoldAfter = false;   // guarded by gMutex; the held write waits after the system took it
bool gHeld = false;        // guarded by gMutex
bool gReleased = false;    // guarded by gMutex
std::string gWatchMarker;  // guarded by gMutex
std::optional<long> gWatched;  // guarded by gMutex
std::string gCountMarker;      // guarded by gMutex
std::atomic<long> gLockedWrites{0};
std::atomic<int> gRoomError{0};
std::atomic<bool> gCutArmed{false};
std::function<void()> gCutStep;  // guarded by gMutex
// The mutexes the calling thread holds now.
thread_local int tMutexesHeld = 0;
// Runs before the calling thread's next pthread_mutex_lock(); a plain pointer, so that a look at
// it from any lock of any thread needs no initialisation of a thread-local object.
thread_local std::function<void()>* tBeforeLock = nullptr;

bool holds(const void* data, size_t size, const std::string& marker) {
  return !marker.empty() && memmem(data, size, marker.data(), marker.size()) != nullptr;
}

// With gMutex held.
void arm() {
  gArmed = !gHoldMarker.empty() || !gInsideMarker.empty() || !gWatchMarker.empty() || !gCountMarker.empty();
}

void hold(const std::string& marker, bool after) {
  std::lock_guard<std::mutex> lock(gMutex);
  gHoldMarker = marker;
  gHoldAfter = after;
  arm();
  gHeld = false;
  gReleased = false;
}

// With `lock` held on gMutex: waits until the test releases the held write.
void waitForRelease(std::unique_lock<std::mutex>& lock) {
  gHoldMarker.clear();
  arm();
  gHeld = true;
  gChanged.wait(lock, [] { return gReleased; });
  gHeld = false;
}

}  // namespace

void holdWriteOf(const std::string& marker) { hold(marker, false); }

void holdAfterWriteOf(const std::string& marker) { hold(marker, true); }

bool writeIsHeld() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gHeld;
}

void releaseHeldWrite() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReleased = true;
  gChanged.notify_all();
}

void runInsideWriteOf(const std::string& marker, std::function<void()> step) {
  std::lock_guard<std::mutex> lock(gMutex);
  gInsideMarker = marker;
  gInsideStep = std::move(step);
  arm();
}

void watchWriteOf(const std::string& marker) {
  std::lock_guard<std::mutex> lock(gMutex);
  gWatchMarker = marker;
  arm();
  gWatched.reset();
}

std::optional<long> watchedResult() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gWatched;
}

void countLockedWritesOf(const std::string& marker) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCountMarker = marker;
  arm();
  gLockedWrites = 0;
}

long lockedWrites() { return gLockedWrites.load(); }

void runBeforeNextLockOfThisThread(std::function<void()> step) {
  delete tBeforeLock;
  tBeforeLock = step ? new std::function<void()>(std::move(step)) : nullptr;
}

void refuseRoom(int error) { gRoomError = error; }

void runBeforeCut(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCutStep = std::move(step);
  gCutArmed = static_cast<bool>(gCutStep);
}

}  // namespace writeseam

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  using namespace writeseam;
  if (!gArmed.load()) return __real_write(fd, data, size);
  // Read before this seam takes a mutex of its own.
  const bool locked = tMutexesHeld > 0;
  bool watched = false;
  bool holdAfter = false;
  std::function<void()> inside;
  {
    std::unique_lock<std::mutex> lock(gMutex);
    if (holds(data, size, gInsideMarker)) {
      gInsideMarker.clear();
      inside = std::move(gInsideStep);
      gInsideStep = nullptr;
      arm();
    }
    if (holds(data, size, gHoldMarker)) {
      if (gHoldAfter) {
        holdAfter = true;
      } else {
        waitForRelease(lock);
      }
    }
    watched = holds(data, size, gWatchMarker);
    if (locked && holds(data, size, gCountMarker)) ++gLockedWrites;
  }
  // Outside the seam's mutex: the step's own writes pass through here.
  if (inside) inside();
  const ssize_t written = __real_write(fd, data, size);
  const int error = errno;
  if (watched || holdAfter) {
    std::unique_lock<std::mutex> lock(gMutex);
    if (watched) gWatched = static_cast<long>(written);
    if (holdAfter) waitForRelease(lock);
  }
  errno = error;
  return written;
}

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (std::function<void()>* step = writeseam::tBeforeLock) {
    // Taken first: the step's own locks pass through here.
    writeseam::tBeforeLock = nullptr;
    (*step)();
    delete step;
  }
  const int result = __real_pthread_mutex_lock(mutex);
  if (result == 0) ++writeseam::tMutexesHeld;
  return result;
}

extern "C" int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
  const int result = __real_pthread_mutex_trylock(mutex);
  if (result == 0) ++writeseam::tMutexesHeld;
  return result;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
  --writeseam::tMutexesHeld;
  return __real_pthread_mutex_unlock(mutex);
}

extern "C" int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
  const int error = writeseam::gRoomError.load();
  if (error == 0) return __real_fallocate(fd, mode, offset, length);
  errno = error;
  return -1;
}

extern "C" int __wrap_ftruncate(int fd, off_t length) {
  using namespace writeseam;
  if (gCutArmed.load()) {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      step = std::move(gCutStep);
      gCutStep = nullptr;
      gCutArmed = false;
    }
    // Outside the seam's mutex: the step's own writes pass through here.
    if (step) step();
  }
  return __real_ftruncate(fd, length);
}
