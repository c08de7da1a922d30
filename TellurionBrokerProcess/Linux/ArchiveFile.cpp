#include "ArchiveFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace broker::platform {

std::unique_ptr<ArchiveFile> ArchiveFile::open(const std::string& path, int& errorCode) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorCode = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errorCode = st.st_mode == 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    return nullptr;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  void* data = nullptr;
  if (size > 0) {
    // Populated at once: the archive was just written, so its pages are in memory and mapping
    // them in one go costs less than a fault for each run of them.
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) {
      errorCode = errno;
      ::close(fd);
      return nullptr;
    }
  }
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(fd, static_cast<const unsigned char*>(data), size));
}

ArchiveFile::ArchiveFile(int fd, const unsigned char* data, std::uint64_t size)
    : mFd(fd), mData(data), mSize(size) {}

ArchiveFile::~ArchiveFile() {
  if (mData != nullptr) ::munmap(const_cast<unsigned char*>(mData), mSize);
  ::close(mFd);
}

const unsigned char* ArchiveFile::view(std::uint64_t offset, std::uint64_t size) const {
  if (offset > mSize || size > mSize - offset) return nullptr;
  return mData + offset;
}

}  // namespace broker::platform
