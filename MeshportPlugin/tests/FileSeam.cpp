#include "FileSeam.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <unistd.h>

extern "C" int __real_close(int fd);

namespace fileseam {
namespace {
std::mutex gMutex;
std::string gClosePrefix;                   // guarded by gMutex
int gCloseError = 0;                        // guarded by gMutex; 0: no close fails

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
}

}  // namespace fileseam

extern "C" int __wrap_close(int fd) {
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(fileseam::gMutex);
    if (fileseam::gCloseError != 0 && fileseam::pathOf(fd).rfind(fileseam::gClosePrefix, 0) == 0) {
      error = fileseam::gCloseError;
      fileseam::gCloseError = 0;
    }
  }
  const int rc = __real_close(fd);
  if (error == 0) return rc;
  errno = error;
  return -1;
}
