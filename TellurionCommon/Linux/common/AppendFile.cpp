#include "AppendFile.h"

#include "FileLock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::platform {

namespace {
// A descriptor of takeBack()'s own, closed with it.
class ReadDescriptor {
 public:
  explicit ReadDescriptor(int fd) : mFd(fd) {}
  ~ReadDescriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  ReadDescriptor(const ReadDescriptor&) = delete;
  ReadDescriptor& operator=(const ReadDescriptor&) = delete;
  int get() const { return mFd; }

 private:
  int mFd;
};
}  // namespace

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

long AppendFile::append(const char* data, std::size_t size) const {
  if (mFd < 0) return -1;
  ssize_t written;
  do {
    written = ::write(mFd, data, size);
  } while (written < 0 && errno == EINTR);
  return static_cast<long>(written);
}

bool AppendFile::takeBack(const char* data, std::size_t size) const {
  struct stat info {};
  if (mFd < 0 || ::fstat(mFd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<uint64_t>(info.st_size) < size) return false;
  const off_t start = info.st_size - static_cast<off_t>(size);
  // This descriptor only appends: the file's end is read through a descriptor of its own.
  const ReadDescriptor reader(::open(("/proc/self/fd/" + std::to_string(mFd)).c_str(), O_RDONLY | O_CLOEXEC));
  if (reader.get() < 0) return false;
  std::vector<char> end(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(reader.get(), end.data() + got, size - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  if (std::memcmp(end.data(), data, size) != 0) return false;
  int result;
  do {
    result = ::ftruncate(mFd, start);
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

void AppendFile::close() {
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
}

}  // namespace tl::platform
