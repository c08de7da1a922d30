#include "AppendFile.h"

#include "FileLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/uio.h>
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

AppendFile::Opened AppendFile::open(const std::string& path, bool onlyNew) {
  close();
  // O_NONBLOCK: a FIFO of that name must not hang the open (without a reader it fails at once)
  // nor a write (a full pipe refuses the piece); regular files ignore it. O_NOCTTY: a terminal
  // of that name must not become ours.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                    (onlyNew ? O_EXCL : O_TRUNC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return onlyNew && errno == EEXIST ? Opened::kExists : Opened::kFailed;
  // The lock FileLock::isHeld() looks for: the clean-up leaves a file alone while it is held. A
  // second writer of the same name finds it taken: the file is marked in use already.
  int lockError = 0;
  (void)FileLock::lockDescriptor(fd, lockError);
  mFd = fd;
  return Opened::kOpen;
}

long AppendFile::appendPieces(const struct iovec* pieces, int count) const {
  if (mFd < 0) return -1;
  ssize_t written;
  do {
    // A lone piece (nearly every line) takes write(): the kernel's vectored path first copies
    // the vector in and walks it, which costs a line a good part of what the write itself does.
    written = count == 1 ? ::write(mFd, pieces[0].iov_base, pieces[0].iov_len)
                         : ::writev(mFd, pieces, count);
  } while (written < 0 && errno == EINTR);
  return static_cast<long>(written);
}

void AppendFile::close() {
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
}

}  // namespace tl::platform
