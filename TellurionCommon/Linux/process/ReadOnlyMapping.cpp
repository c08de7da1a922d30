#include "ReadOnlyMapping.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tl::platform {

namespace {
// Stands in for the bytes of an empty file, which cannot be mapped.
const std::uint8_t kEmpty = 0;
}  // namespace

ReadOnlyMapping::~ReadOnlyMapping() { unmap(); }

ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : mData(std::exchange(other.mData, nullptr)), mSize(std::exchange(other.mSize, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  if (this != &other) {
    unmap();
    mData = std::exchange(other.mData, nullptr);
    mSize = std::exchange(other.mSize, 0);
  }
  return *this;
}

bool ReadOnlyMapping::map(const std::string& path, int& errorCode) {
  unmap();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  if (ok && info.st_size == 0) {
    mData = &kEmpty;
  } else if (ok) {
    // Populated at once: the check reads every page, and one pass through the page cache costs
    // less than a fault per page.
    void* address = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                           MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ok = address != MAP_FAILED;
    if (ok) {
      mData = static_cast<const std::uint8_t*>(address);
      mSize = static_cast<std::size_t>(info.st_size);
    }
  }
  if (!ok) errorCode = errno;
  ::close(fd);  // the mapping stays valid without the descriptor
  return ok;
}

void ReadOnlyMapping::unmap() {
  if (mData != nullptr && mData != &kEmpty) {
    ::munmap(const_cast<std::uint8_t*>(mData), mSize);
  }
  mData = nullptr;
  mSize = 0;
}

}  // namespace tl::platform
