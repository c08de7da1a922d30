#include "FileSeam.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include <unistd.h>

extern "C" int __real_close(int fd);

namespace fileseam {
namespace {
std::mutex gMutex;
// The next close of a file under gClosePrefix fails with gCloseError, or runs gAfterClose after
// it; neither set: no close is watched.
std::string gClosePrefix;             // guarded by gMutex
int gCloseError = 0;                  // guarded by gMutex
std::function<void()> gAfterClose;    // guarded by gMutex

// The path of the file `fd` is open on; "" when it cannot be read.
std::string pathOf(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = ::readlink(link.c_str(), target, sizeof target);
  return got > 0 ? std::string(target, static_cast<std::size_t>(got)) : std::string();
}
}  // namespace

void failNextCloseUnder(const std::string& pathPrefix, int error) {
  std::lock_guard<std::mutex> lock(gMutex);
  gClosePrefix = pathPrefix;
  gCloseError = error;
  gAfterClose = nullptr;
}

void runAfterNextCloseUnder(const std::string& pathPrefix, std::function<void()> step) {
  std::lock_guard<std::mutex> lock(gMutex);
  gClosePrefix = pathPrefix;
  gCloseError = 0;
  gAfterClose = std::move(step);
}

}  // namespace fileseam

extern "C" int __wrap_close(int fd) {
  int error = 0;
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> lock(fileseam::gMutex);
    if ((fileseam::gCloseError != 0 || fileseam::gAfterClose) &&
        fileseam::pathOf(fd).rfind(fileseam::gClosePrefix, 0) == 0) {
      error = std::exchange(fileseam::gCloseError, 0);
      step = std::exchange(fileseam::gAfterClose, nullptr);
    }
  }
  const int rc = __real_close(fd);
  if (step) step();
  if (error == 0) return rc;
  errno = error;
  return -1;
}
