#include "WriteSeam.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include <sys/types.h>

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" int __real_fallocate(int fd, int mode, off_t offset, off_t length);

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
std::atomic<int> gRoomError{0};

bool holds(const void* data, size_t size, const std::string& marker) {
  return !marker.empty() && memmem(data, size, marker.data(), marker.size()) != nullptr;
}

// With gMutex held.
void arm() {
  gArmed = !gHoldMarker.empty() || !gInsideMarker.empty() || !gWatchMarker.empty();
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

void refuseRoom(int error) { gRoomError = error; }

}  // namespace writeseam

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  using namespace writeseam;
  if (!gArmed.load()) return __real_write(fd, data, size);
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

extern "C" int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
  const int error = writeseam::gRoomError.load();
  if (error == 0) return __real_fallocate(fd, mode, offset, length);
  errno = error;
  return -1;
}
