/*
 * Writes one extracted file through a descriptor opened relative to the extraction folder. open()
 * walks the parent levels through ExtractionFolder::openFolder and opens the last level with
 * O_NOFOLLOW. write() loops until every byte is out, and the time and mode calls act on the open
 * descriptor. close() reports the close error. A failed call leaves errno in errorCode.
 */
#include "OutputFile.h"

#include "ExtractionFolder.h"
#include "OpenFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace broker::platform {

bool OutputFile::open(const ExtractionFolder& folder, const std::string& relative, int& errorCode) {
  // The levels above the file are walked one by one: O_NOFOLLOW guards the last level only.
  const std::size_t slash = relative.rfind('/');
  // For "a/b/c.txt" slash is 3, so the parent walk gets "a/b" and the name is "c.txt"; with no
  // slash the parent is the extraction folder itself.
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  tl::platform::OpenFolder parent;
  if (!folder.openFolder(slash == std::string::npos ? std::string() : relative.substr(0, slash), parent, errorCode)) {
    return false;
  }
  mFd.reset(tl::platform::retryOnEintr([&] {
    return ::openat(parent.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  }));
  if (!mFd.valid()) {
    errorCode = errno;
    return false;
  }
  return true;
}

bool OutputFile::write(const char* data, std::size_t size, int& errorCode) {
  while (size > 0) {
    const ssize_t written = tl::platform::retryOnEintr([&] { return ::write(mFd.get(), data, size); });
    if (written < 0) {
      errorCode = errno;
      return false;
    }
    // A zero-byte write with bytes pending would loop forever, so it fails as EIO.
    if (written == 0) {
      errorCode = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool OutputFile::setModificationTime(std::time_t when, int& errorCode) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT keeps the access time; its tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  if (::futimens(mFd.get(), times) != 0) {
    errorCode = errno;
    return false;
  }
  return true;
}

bool OutputFile::makeExecutable(int& errorCode) {
  if (::fchmod(mFd.get(), 0755) != 0) {
    errorCode = errno;
    return false;
  }
  return true;
}

bool OutputFile::close(int& errorCode) {
  // The one close that reports: a file system may only now say that the data did not reach it.
  const int fd = mFd.release();
  if (fd >= 0 && ::close(fd) != 0) {
    errorCode = errno;
    return false;
  }
  return true;
}

}  // namespace broker::platform
