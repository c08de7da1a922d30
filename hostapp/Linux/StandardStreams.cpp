#include "StandardStreams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace hostapp::platform {

int duplicateDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

namespace {
void flushStandardOutput() {
  std::cout.flush();
  std::fflush(stdout);
}
}  // namespace

tl::platform::UniqueFd redirectStdoutToFile(const std::string& path, const std::string& firstText,
                                            int& error) {
  // Not truncated on opening: the text goes over the old bytes and the file is cut after it.
  // Truncating a file that still holds data makes the file system free its blocks and allocate
  // them again for the text, a journalled round trip (with a trim on a disk mounted with
  // discard) that costs milliseconds at every start.
  tl::platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!file.valid()) {
    error = errno;
    return {};
  }
  error = writeAll(file.get(), firstText.data(), firstText.size());
  if (error != 0) return {};
  // A device such as /dev/null has no length to cut (EINVAL), nor needs one.
  if (::ftruncate(file.get(), static_cast<off_t>(firstText.size())) != 0 && errno != EINVAL) {
    error = errno;
    return {};
  }
  flushStandardOutput();
  if (::dup2(file.get(), STDOUT_FILENO) < 0) {
    error = errno;
    return {};
  }
  error = 0;
  return file;
}

bool restoreStdout(int fd) {
  flushStandardOutput();
  return tl::platform::retryOnEintr([&] { return ::dup2(fd, STDOUT_FILENO); }) >= 0;
}

long readSome(int fd, char* buffer, std::size_t size) {
  return static_cast<long>(tl::platform::retryOnEintr([&] { return ::read(fd, buffer, size); }));
}

int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = tl::platform::retryOnEintr([&] { return ::write(fd, data, size); });
    if (put < 0) {
      return errno;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

void ignoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

std::string errorText(int error) { return std::strerror(error); }

}  // namespace hostapp::platform
