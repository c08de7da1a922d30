#include "ArchiveFile.h"

#include "InstallCheckpoints.h"
#include "OpenFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace broker::platform {
namespace {

// Bytes asked of one sendfile() call while the copy is made: the kernel loops over them itself.
constexpr std::size_t kSendBytes = std::size_t{1} << 30;

// `path` opened for reading, with its size; an invalid descriptor with errno in `errorCode` when
// it cannot be opened or is no regular file (never waiting on a FIFO of that name).
tl::platform::UniqueFd openRegular(const std::string& path, std::uint64_t& size, int& errorCode) {
  return tl::platform::openRegularFile(path, tl::platform::LastLink::Follow, errorCode, &size);
}

// Whether the files of the file system that holds `fd` live in memory (tmpfs, ramfs): a copy
// there would cost memory as a memory file does, without its seals.
bool inMemoryFileSystem(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

// The folder part of `path` ("." for a bare name).
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::open(const std::string& path, int& errorCode) {
  std::uint64_t size = 0;
  tl::platform::UniqueFd fd = openRegular(path, size, errorCode);
  if (!fd.valid()) return nullptr;
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(std::move(fd), size));
}

std::unique_ptr<ArchiveFile> ArchiveFile::readOnce(const std::string& path, const Bounds& bounds,
                                                   const PieceSink& sink, CopyPlace& place, Failure& failure,
                                                   int& errorCode) {
  auto fail = [&](Failure step, int error) {
    failure = step;
    errorCode = error;
    return nullptr;
  };
  std::uint64_t announced = 0;
  tl::platform::UniqueFd source = openRegular(path, announced, errorCode);
  if (!source.valid()) return fail(Failure::Open, errorCode);
  if (announced > bounds.maxBytes) return fail(Failure::TooLarge, EFBIG);
  passCheckpoint(Checkpoint::ArchiveSizeTaken);
  // From here on no other program of this user reaches the copy through /proc/<pid>/fd, nor this
  // process through ptrace: a process that is not dumpable has its /proc entries owned by root.
  // It stays so until the process ends, as long as the copy may be read.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(Failure::Copy, errno);
  place = CopyPlace{};
  tl::platform::UniqueFd copy;
  if (inMemoryFileSystem(source.get())) {
    place.inMemory = true;
  } else {
    // Unnamed (O_TMPFILE) and never to be named (O_EXCL forbids linkat() even through /proc), with
    // no permission for anyone, beside the archive: it costs disk, as the archive does, not
    // memory.
    copy.reset(tl::platform::retryOnEintr([&] {
      return ::open(folderOf(path).c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0);
    }));
    if (!copy.valid()) {
      place.inMemory = true;
      place.unnamedFileError = errno;
    }
  }
  std::uint64_t bound = bounds.maxBytes;
  if (place.inMemory) {
    bound = std::min(bound, bounds.maxMemoryBytes);
    if (announced > bound) return fail(Failure::TooLargeForMemory, EFBIG);
    copy.reset(::memfd_create("update-archive", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy.valid()) return fail(Failure::Copy, errno);
  }
  for (std::uint64_t copied = 0;;) {
    // One byte past the bound shows a file that grew over it; the kernel moves the bytes.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSendBytes, bound - copied + 1));
    const ssize_t sent = tl::platform::retryOnEintr([&] { return ::sendfile(copy.get(), source.get(), nullptr, want); });
    if (sent < 0) return fail(Failure::Copy, errno);
    if (sent == 0) break;
    copied += static_cast<std::uint64_t>(sent);
    if (copied > bound) return fail(place.inMemory ? Failure::TooLargeForMemory : Failure::TooLarge, EFBIG);
  }
  // From here on nobody changes a memory copy, a program that opened it through /proc included;
  // what it held before the seals is what the sink sees, and its size is taken after them for
  // that. The unnamed file needs none: nothing but this descriptor leads to it.
  constexpr int kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  if (place.inMemory && ::fcntl(copy.get(), F_ADD_SEALS, kSeals) != 0) return fail(Failure::Copy, errno);
  struct stat st {};
  if (::fstat(copy.get(), &st) != 0) return fail(Failure::Copy, errno);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > bound) return fail(place.inMemory ? Failure::TooLargeForMemory : Failure::TooLarge, EFBIG);
  std::unique_ptr<ArchiveFile> file(new ArchiveFile(std::move(copy), size));
  const std::unique_ptr<char[]> piece(new char[kDigestPieceBytes]);
  for (std::uint64_t offset = 0; offset < size;) {
    const std::int64_t got = file->readDirect(offset, piece.get(), kDigestPieceBytes, errorCode);
    if (got <= 0) return fail(Failure::Copy, got < 0 ? errorCode : EIO);
    sink(piece.get(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return file;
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
