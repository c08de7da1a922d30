#include "AppendFile.h"

#include "FileLock.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::platform {

AppendFile::~AppendFile() { close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept = default;

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;

int AppendFile::create(const std::string& path, int& lockError) {
  close();
  lockError = 0;
  // O_EXCL: only a file made here is opened, so it is a regular file (room can be reserved in
  // it and a piece taken back) that no other writer has; a name that is taken, even by a link,
  // a FIFO or a device, is left alone without waiting on it.
  UniqueFd fd(retryOnEintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600); }));
  if (!fd.valid()) return errno;
  // The lock FileLock::isHeld() looks for: the clean-up leaves a file alone while it is held.
  (void)FileLock::lockDescriptor(fd.get(), lockError);
  mFd = std::move(fd);
  return 0;
}

long AppendFile::append(const char* data, std::size_t size) const {
  if (!mFd.valid()) return -1;
  return static_cast<long>(retryOnEintr([&] { return ::write(mFd.get(), data, size); }));
}

bool AppendFile::takeBack(const char* data, std::size_t size) const {
  struct stat info {};
  if (!mFd.valid() || ::fstat(mFd.get(), &info) != 0) return false;
  if (static_cast<uint64_t>(info.st_size) < size) return false;
  const off_t start = info.st_size - static_cast<off_t>(size);
  // This descriptor only appends: the file's end is read through a descriptor of its own.
  const UniqueFd reader(::open(("/proc/self/fd/" + std::to_string(mFd.get())).c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader.valid()) return false;
  std::vector<char> end(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = retryOnEintr(
        [&] { return ::pread(reader.get(), end.data() + got, size - got, start + static_cast<off_t>(got)); });
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  if (std::memcmp(end.data(), data, size) != 0) return false;
  return retryOnEintr([&] { return ::ftruncate(mFd.get(), start); }) == 0;
}

uint64_t AppendFile::reserve(uint64_t size) const {
  struct stat info {};
  if (!mFd.valid() || ::fstat(mFd.get(), &info) != 0) return 0;
  const auto end = static_cast<uint64_t>(info.st_size);
  // Past the size limit a write is cut whatever the disk holds.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    size = std::min<uint64_t>(size, limit.rlim_cur > end ? limit.rlim_cur - end : 0);
  }
  if (size == 0) return 0;
  const int result = retryOnEintr([&] {
    return ::fallocate(mFd.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end), static_cast<off_t>(size));
  });
  return result == 0 ? size : 0;
}

void AppendFile::releaseReserve() const {
  struct stat info {};
  if (!mFd.valid() || ::fstat(mFd.get(), &info) != 0) return;
  // Cutting a file to its own size frees what was allocated past its end.
  (void)retryOnEintr([&] { return ::ftruncate(mFd.get(), info.st_size); });
}

void AppendFile::close() { mFd.reset(); }

}  // namespace tl::platform
