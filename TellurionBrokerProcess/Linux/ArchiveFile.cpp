#include "ArchiveFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace broker::platform {

std::unique_ptr<ArchiveFile> ArchiveFile::open(const std::string& path, int& errorCode) {
  tl::platform::UniqueFd fd(tl::platform::retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) {
    errorCode = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errorCode = st.st_mode == 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return nullptr;
  }
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(std::move(fd), static_cast<std::uint64_t>(st.st_size)));
}

ArchiveFile::ArchiveFile(tl::platform::UniqueFd fd, std::uint64_t size) : mFd(std::move(fd)), mSize(size) {}

ArchiveFile::~ArchiveFile() = default;

std::int64_t ArchiveFile::readDirect(std::uint64_t offset, void* out, std::size_t size, int& errorCode) const {
  char* data = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = tl::platform::retryOnEintr(
        [&] { return ::pread(mFd.get(), data + done, size - done, static_cast<off_t>(offset + done)); });
    if (got < 0) {
      errorCode = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t ArchiveFile::readAt(std::uint64_t offset, void* data, std::size_t size, int& errorCode) {
  char* out = static_cast<char*>(data);
  // Nothing to copy (an empty file's tail has no buffer at all).
  if (size == 0) return 0;
  if (size >= kWindowBytes) return readDirect(offset, out, size, errorCode);
  Window* window = nullptr;
  for (Window& w : mWindows) {
    // Compared without adding to the offset: an archive's record may place it near the top of the
    // range, where a sum wraps around and matches a window it lies far past.
    if (offset >= w.offset && offset - w.offset <= w.bytes && size <= w.bytes - (offset - w.offset)) {
      window = &w;
    }
  }
  if (window == nullptr) {
    window = mWindows[0].lastUse <= mWindows[1].lastUse ? &mWindows[0] : &mWindows[1];
    if (!window->data) window->data.reset(new char[kWindowBytes]);
    std::int64_t got = readDirect(offset, window->data.get(), kWindowBytes, errorCode);
    if (got < 0) {
      window->bytes = 0;
      return -1;
    }
    window->offset = offset;
    window->bytes = static_cast<std::size_t>(got);
  }
  window->lastUse = ++mUses;
  // Within the window's bytes: a match above, or a window just filled from this offset.
  const std::size_t skip = static_cast<std::size_t>(offset - window->offset);
  const std::size_t count = std::min(size, window->bytes - skip);
  std::memcpy(out, window->data.get() + skip, count);
  return static_cast<std::int64_t>(count);
}

}  // namespace broker::platform
