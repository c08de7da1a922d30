/*
 * Closes the held descriptor on reset and fills two holders from one close-on-exec pipe.
 */
#include "UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

namespace tl::platform {

void UniqueFd::reset(int fd) {
  // Resetting to the descriptor already held keeps it open.
  if (mFd >= 0 && mFd != fd) ::close(mFd);
  mFd = fd;
}

bool UniqueFd::makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

}  // namespace tl::platform
