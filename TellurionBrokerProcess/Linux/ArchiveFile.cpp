#include "ArchiveFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace broker::platform {
namespace {

// `path` opened for reading, with its size; an invalid descriptor with errno in `errorCode` when
// it cannot be opened or is no regular file.
tl::platform::UniqueFd openRegular(const std::string& path, std::uint64_t& size, int& errorCode) {
  tl::platform::UniqueFd fd(tl::platform::retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) {
    errorCode = errno;
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errorCode = st.st_mode == 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return tl::platform::UniqueFd();
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::open(const std::string& path, int& errorCode) {
  std::uint64_t size = 0;
  tl::platform::UniqueFd fd = openRegular(path, size, errorCode);
  if (!fd.valid()) return nullptr;
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(std::move(fd), size));
}

void ArchiveFile::Copy::operator()(char* data) const { ::munmap(data, bytes); }

std::unique_ptr<ArchiveFile> ArchiveFile::readOnce(const std::string& path, std::uint64_t maxBytes,
                                                   const PieceSink& sink, Failure& failure, int& errorCode) {
  auto fail = [&](Failure step, int error) {
    failure = step;
    errorCode = error;
    return nullptr;
  };
  std::uint64_t announced = 0;
  tl::platform::UniqueFd source = openRegular(path, announced, errorCode);
  if (!source.valid()) return fail(Failure::Open, errorCode);
  if (announced > maxBytes) return fail(Failure::TooLarge, EFBIG);
  // Room for the size seen at the open and one piece more, grown if the file grows meanwhile:
  // the copy holds what was read, whatever that is.
  auto map = [](std::size_t bytes) {
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return CopyPtr(data == MAP_FAILED ? nullptr : static_cast<char*>(data), Copy{data == MAP_FAILED ? 0 : bytes});
  };
  CopyPtr copy = map(static_cast<std::size_t>(announced) + kCopyPieceBytes);
  if (!copy) return fail(Failure::Copy, errno);
  std::uint64_t total = 0;
  for (;;) {
    if (copy.get_deleter().bytes - total < kCopyPieceBytes) {
      const std::size_t grown = copy.get_deleter().bytes * 2;
      void* moved = ::mremap(copy.get(), copy.get_deleter().bytes, grown, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return fail(Failure::Copy, errno);
      (void)copy.release();
      copy = CopyPtr(static_cast<char*>(moved), Copy{grown});
    }
    // One byte past the bound shows a file over it.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPieceBytes, maxBytes - total + 1));
    char* into = copy.get() + total;
    const ssize_t got = tl::platform::retryOnEintr([&] { return ::read(source.get(), into, want); });
    if (got < 0) return fail(Failure::Read, errno);
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > maxBytes - total) return fail(Failure::TooLarge, EFBIG);
    // The sink reads the copy itself: it sees the very bytes that every later read answers.
    sink(into, static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
  if (::mprotect(copy.get(), copy.get_deleter().bytes, PROT_READ) != 0) return fail(Failure::Copy, errno);
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(std::move(copy), total));
}

ArchiveFile::ArchiveFile(tl::platform::UniqueFd fd, std::uint64_t size) : mFd(std::move(fd)), mSize(size) {}

ArchiveFile::ArchiveFile(CopyPtr copy, std::uint64_t size) : mCopy(std::move(copy)), mSize(size) {}

ArchiveFile::~ArchiveFile() = default;

std::int64_t ArchiveFile::readDirect(std::uint64_t offset, void* out, std::size_t size, int& errorCode) const {
  if (mCopy) {
    // Compared without adding to the offset, which an archive's record may place near the top.
    const std::size_t count =
        offset >= mSize ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, mSize - offset));
    if (count > 0) std::memcpy(out, mCopy.get() + offset, count);
    return static_cast<std::int64_t>(count);
  }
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
  if (size >= kWindowBytes || mCopy) return readDirect(offset, out, size, errorCode);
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
