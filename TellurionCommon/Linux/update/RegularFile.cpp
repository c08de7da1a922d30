#include "RegularFile.h"

#include "UniqueFd.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tlupdate::platform {

bool readRegularFile(const std::string& path, std::size_t limit, std::string& bytes, int& errorCode) {
  // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
  const tl::platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    errorCode = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    errorCode = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    errorCode = EINVAL;
    return false;
  }
  // One byte more than the limit shows a file that grew past it since the fstat.
  bytes.assign(limit + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        tl::platform::retryOnEintr([&] { return ::read(file.get(), &bytes[done], bytes.size() - done); });
    if (got < 0) {
      errorCode = errno;
      return false;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done > limit) {
    errorCode = EFBIG;
    return false;
  }
  bytes.resize(done);
  return true;
}

}  // namespace tlupdate::platform
