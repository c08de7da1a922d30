#include "AppendFile.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tl::platform {

AppendFile::~AppendFile() { close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    mFd = std::exchange(other.mFd, -1);
  }
  return *this;
}

bool AppendFile::open(const std::string& path) {
  close();
  mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  return mFd >= 0;
}

bool AppendFile::append(const char* data, std::size_t size) const {
  if (mFd < 0) return false;
  ssize_t written;
  do {
    written = ::write(mFd, data, size);
  } while (written < 0 && errno == EINTR);
  // A second write() for the rest could land after another thread's piece, so a short write is
  // reported, not completed.
  return written >= 0 && static_cast<std::size_t>(written) == size;
}

void AppendFile::close() {
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
}

}  // namespace tl::platform
