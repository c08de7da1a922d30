#pragma once

#include <utility>

namespace tl::platform {

// Owns one file descriptor and closes it on destruction. Move-only; -1 means "none".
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
  int release() { return std::exchange(mFd, -1); }
  // Closes the descriptor held so far and takes `fd`.
  void reset(int fd = -1);

  // Opens a pipe whose two ends are closed on exec; false with errno set on failure.
  [[nodiscard]] static bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd);

 private:
  int mFd = -1;
};

}  // namespace tl::platform
