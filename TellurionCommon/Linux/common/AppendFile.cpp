#include "AppendFile.h"

#include "FileLock.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::platform {

namespace {
// A write that starts at the process's file size limit (lowered from outside while the file is
// open, say) raises SIGXFSZ, whose default action ends the process. The disposition is the
// program's (a browser's, for a plug-in); where the program left the default, a handler stands in
// for it that lets a log write fail with EFBIG (the caller handles that as a refused line) and
// ends the process as the default would for any other write. A per-thread mark, not a signal
// mask, tells the two apart: a mask costs two system calls a line. The signal is raised on the
// thread whose write raised it, so the mark read is that write's, and that thread is returning
// from its own write, not inside the allocator that a first look at a loaded library's
// thread-local may call.
thread_local bool tInLogWrite = false;

void onFileSizeSignal(int) {
  if (tInLogWrite) return;
  // Not ours: the default action, as if no handler had been put in. The signal stays blocked
  // until the handler returns, so the one raised here is delivered then, with the default.
  ::signal(SIGXFSZ, SIG_DFL);
  ::raise(SIGXFSZ);
}

// Before each file's first write: the handler goes in only where the program left (or put back)
// the default action; an ignored signal already lets the write fail, and a program's own handler
// is the program's.
void standInForTheDefaultFileSizeAction() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
      (current.sa_flags & SA_SIGINFO) != 0) {
    return;
  }
  struct sigaction handler {};
  handler.sa_handler = onFileSizeSignal;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART;
  (void)::sigaction(SIGXFSZ, &handler, nullptr);
}

// Marks the calling thread inside a log write for its lifetime; a write from a signal handler
// that interrupted another finds the mark as it was when it ends.
class InLogWrite {
 public:
  InLogWrite() : mBefore(tInLogWrite) { tInLogWrite = true; }
  ~InLogWrite() { tInLogWrite = mBefore; }
  InLogWrite(const InLogWrite&) = delete;
  InLogWrite& operator=(const InLogWrite&) = delete;

 private:
  bool mBefore;
};
}  // namespace

AppendFile::~AppendFile() { close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept
    : mFd(std::move(other.mFd)), mMarked(std::exchange(other.mMarked, false)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    mFd = std::move(other.mFd);
    mMarked = std::exchange(other.mMarked, false);
  }
  return *this;
}

int AppendFile::create(const std::string& path, int& lockError) {
  close();
  lockError = 0;
  // O_EXCL: only a file made here is opened, so it is a regular file (room can be reserved in
  // it and a piece taken back) that no other writer has; a name that is taken, even by a link,
  // a FIFO or a device, is left alone without waiting on it.
  UniqueFd fd(retryOnEintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600); }));
  if (!fd.valid()) return errno;
  standInForTheDefaultFileSizeAction();
  // The lock FileLock::isHeld() looks for: the clean-up leaves a file alone while it is held.
  mMarked = FileLock::lockDescriptor(fd.get(), lockError);
  mFd = std::move(fd);
  return 0;
}

long AppendFile::append(const char* data, std::size_t size) const {
  if (!mFd.valid()) return -1;
  InLogWrite mark;
  return static_cast<long>(retryOnEintr([&] { return ::write(mFd.get(), data, size); }));
}

bool AppendFile::takeBack(const char* data, std::size_t size) const {
  struct stat info {};
  if (!mFd.valid() || ::fstat(mFd.get(), &info) != 0) return false;
  if (static_cast<uint64_t>(info.st_size) < size) return false;
  const off_t start = info.st_size - static_cast<off_t>(size);
  // This descriptor only appends: the file's end is read through a descriptor of its own.
  const UniqueFd reader(::open(("/proc/self/fd/" + std::to_string(mFd.get())).c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader.valid()) return false;
  std::vector<char> end(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = retryOnEintr(
        [&] { return ::pread(reader.get(), end.data() + got, size - got, start + static_cast<off_t>(got)); });
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  if (std::memcmp(end.data(), data, size) != 0) return false;
  return retryOnEintr([&] { return ::ftruncate(mFd.get(), start); }) == 0;
}

AppendFile::Room AppendFile::reserve(uint64_t size) const {
  struct stat info {};
  // Unmarked, the room would look abandoned to the clean-up, which would cut it away under us.
  if (!mFd.valid() || !mMarked) return Room{0, true};
  if (::fstat(mFd.get(), &info) != 0) return Room{};
  const auto end = static_cast<uint64_t>(info.st_size);
  // A write that starts at the size limit raises SIGXFSZ, whose disposition belongs to the
  // program (a browser, for a plug-in): the file must never reach the limit.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    size = std::min<uint64_t>(size, limit.rlim_cur > end + 1 ? limit.rlim_cur - end - 1 : 0);
  }
  if (size == 0) return Room{};
  const int result = retryOnEintr([&] {
    return ::fallocate(mFd.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end), static_cast<off_t>(size));
  });
  if (result == 0) return Room{size, false};
  // Only a full disk (or the user's full quota) may have room again later; any other refusal
  // (no support, a seccomp filter's EPERM, EIO, EINVAL) is taken as lasting, and lines go one
  // write() each with the file alone, which needs no room.
  return Room{0, errno != ENOSPC && errno != EDQUOT};
}

void AppendFile::releaseReserve() const {
  struct stat info {};
  if (!mFd.valid() || ::fstat(mFd.get(), &info) != 0) return;
  // Cutting a file to its own size frees what was allocated past its end.
  (void)retryOnEintr([&] { return ::ftruncate(mFd.get(), info.st_size); });
}

namespace {
// The file's size in whole blocks of its file system.
uint64_t wholeBlocksOf(const struct stat& info) {
  const auto block = static_cast<uint64_t>(info.st_blksize > 0 ? info.st_blksize : 4096);
  return (static_cast<uint64_t>(info.st_size) + block - 1) / block * block;
}

// More blocks on the disk than the size needs: maybe room, maybe the file system's bookkeeping.
bool holdsMoreThanItsSize(const struct stat& info) {
  return static_cast<uint64_t>(info.st_blocks) * 512 > wholeBlocksOf(info);
}

// Whether the disk holds room for the file past the block its end lies in. Counting allocated
// blocks against what the size needs is fooled by blocks the file system keeps for the file's
// own bookkeeping (a large ext4 file's extent tree), so where the file system maps the file's
// extents, an extent past that block is what tells; only where it cannot (tmpfs, whose count
// holds nothing else) the blocks are counted.
bool holdsRoomPastEnd(int fd, const struct stat& info) {
  const uint64_t wholeBlocks = wholeBlocksOf(info);
  struct fiemap map {};
  map.fm_start = wholeBlocks;
  map.fm_length = FIEMAP_MAX_OFFSET - wholeBlocks;
  map.fm_extent_count = 0;  // only the count of the extents in the range
  if (::ioctl(fd, FS_IOC_FIEMAP, &map) == 0) return map.fm_mapped_extents > 0;
  return holdsMoreThanItsSize(info);
}
}  // namespace

void AppendFile::releaseAbandonedRoom(const std::string& path) {
  struct stat info {};
  // Most logs hold none: a look at the name costs no descriptor.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !holdsMoreThanItsSize(info)) return;
  const UniqueFd fd(retryOnEintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW); }));
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // The mark taken here means that the file's writer is gone: a writer keeps its file marked from
  // before it makes room until it closes or dies, and no writer opens a log that exists. It is
  // held until the cut is done.
  int lockError = 0;
  if (!FileLock::lockDescriptor(fd.get(), lockError)) return;
  if (::fstat(fd.get(), &info) != 0 || !holdsRoomPastEnd(fd.get(), info)) return;
  if (retryOnEintr([&] { return ::ftruncate(fd.get(), info.st_size); }) != 0) return;
  // A cut dates the file now, and the clean-up keeps the newest logs: the log keeps the dates its
  // writer gave it.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  (void)::futimens(fd.get(), times);
}

void AppendFile::close() {
  mFd.reset();
  mMarked = false;
}

}  // namespace tl::platform
