#include "WriteSeam.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <sys/types.h>

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

namespace writeseam {
namespace {

// Set while a marker is named: other writes pass without a look.
std::atomic<bool> gArmed{false};
std::mutex gMutex;
std::condition_variable gChanged;
std::string gHoldMarker;   // guarded by gMutex; empty when no write is to be held
bool gHeld = false;        // guarded by gMutex
bool gReleased = false;    // guarded by gMutex
std::string gWatchMarker;  // guarded by gMutex
std::optional<long> gWatched;  // guarded by gMutex

bool holds(const void* data, size_t size, const std::string& marker) {
  return !marker.empty() && memmem(data, size, marker.data(), marker.size()) != nullptr;
}

}  // namespace

void holdWriteOf(const std::string& marker) {
  std::lock_guard<std::mutex> lock(gMutex);
  gHoldMarker = marker;
  gArmed = !gHoldMarker.empty() || !gWatchMarker.empty();
  gHeld = false;
  gReleased = false;
}

bool writeIsHeld() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gHeld;
}

void releaseHeldWrite() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReleased = true;
  gChanged.notify_all();
}

void watchWriteOf(const std::string& marker) {
  std::lock_guard<std::mutex> lock(gMutex);
  gWatchMarker = marker;
  gArmed = !gHoldMarker.empty() || !gWatchMarker.empty();
  gWatched.reset();
}

std::optional<long> watchedResult() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gWatched;
}

}  // namespace writeseam

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  using namespace writeseam;
  if (!gArmed.load()) return __real_write(fd, data, size);
  bool watched = false;
  {
    std::unique_lock<std::mutex> lock(gMutex);
    if (holds(data, size, gHoldMarker)) {
      gHoldMarker.clear();
      gArmed = !gWatchMarker.empty();
      gHeld = true;
      gChanged.wait(lock, [] { return gReleased; });
      gHeld = false;
    }
    watched = holds(data, size, gWatchMarker);
  }
  const ssize_t written = __real_write(fd, data, size);
  if (watched) {
    const int error = errno;
    std::lock_guard<std::mutex> lock(gMutex);
    gWatched = static_cast<long>(written);
    errno = error;
  }
  return written;
}
