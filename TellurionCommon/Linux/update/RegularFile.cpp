#include "RegularFile.h"

#include "OpenFolder.h"
#include "UniqueFd.h"

#include <cerrno>

#include <unistd.h>

namespace tlupdate::platform {

bool readRegularFile(const std::string& path, std::size_t limit, std::string& bytes, int& errorCode,
                     tl::platform::LastLink link) {
  const tl::platform::UniqueFd file = tl::platform::openRegularFile(path, link, errorCode);
  if (!file.valid()) return false;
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
