#pragma once

#include <cerrno>
#include <cstddef>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tl::platform {

// Calls `call` again for as long as a signal interrupts it (it fails with EINTR), and returns
// what it returned last; errno is left as that call set it. The one retry rule of the project for
// system calls that return -1 on failure.
template <typename Call>
auto retryOnEintr(Call&& call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Writes all `size` bytes at `data` to `fd`, going on after short writes and interruptions; false
// with errno set when a write fails (EIO for one that wrote nothing).
[[nodiscard]] inline bool writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = retryOnEintr([&] { return ::write(fd, bytes, size); });
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Owns one file descriptor and closes it on destruction: the one owner of descriptors of the
// project, header-only so that every library can hold one. Move-only; -1 means "none".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : mFd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return mFd; }
  bool valid() const { return mFd >= 0; }
  // Hands the descriptor to the caller, who then closes it.
  [[nodiscard]] int release() { return std::exchange(mFd, -1); }
  // Closes the descriptor held so far and takes `fd`. close() is not retried on EINTR: Linux
  // frees the descriptor whatever it returns, and a second close could hit another thread's.
  void reset(int fd = -1) {
    if (mFd >= 0 && mFd != fd) ::close(mFd);
    mFd = fd;
  }

  // Opens a pipe whose two ends are closed on exec; false with errno set on failure.
  [[nodiscard]] static bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
  }

 private:
  int mFd = -1;
};

}  // namespace tl::platform
