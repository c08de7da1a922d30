#include "AppendFile.h"

#include "FileLock.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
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

long AppendFile::append(const char* data, std::size_t size) const noexcept {
  if (!mFd.valid()) return -1;
  ssize_t written;
  do {
    written = ::write(mFd.get(), data, size);
  } while (written < 0 && errno == EINTR);
  return static_cast<long>(written);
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

AppendFile::Room AppendFile::reserve(uint64_t bytes, uint64_t end) const {
  Room room;
  struct stat info {};
  if (!mFd.valid() || ::fstat(mFd.get(), &info) != 0) return Room{false, 0, 0, !mFd.valid()};
  room.sized = true;
  room.size = static_cast<uint64_t>(info.st_size);
  bytes = std::min(bytes, end > room.size ? end - room.size : 0);
  if (bytes == 0) return room;
  const int result = retryOnEintr([&] {
    return ::fallocate(mFd.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(room.size), static_cast<off_t>(bytes));
  });
  if (result == 0) {
    room.bytes = bytes;
  } else {
    // Only a full disk (or the user's full quota) may have room again later; any other refusal
    // (no support, a seccomp filter's EPERM, EIO, EINVAL) is taken as lasting.
    room.never = errno != ENOSPC && errno != EDQUOT;
  }
  return room;
}

void AppendFile::releaseReserve() const {
  struct stat info {};
  if (!mFd.valid() || ::fstat(mFd.get(), &info) != 0) return;
  // Cutting a file to its own size frees what was allocated past its end.
  (void)retryOnEintr([&] { return ::ftruncate(mFd.get(), info.st_size); });
}

void AppendFile::close() { mFd.reset(); }

}  // namespace tl::platform
