#include "LogFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tl::platform {

namespace {
// The first store to each page of a mapping costs a fault, and on a virtual machine that shadows
// page tables far more than the copy (measured here: 5-18 us a 4 KiB page, 0.5 us when the kernel
// maps the file's 2 MiB folios whole). File systems with large folios map a file's aligned 2 MiB
// as one huge page when the mapping is aligned the same way and asks for huge pages.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// The smallest page: a store at each maps all of the chunk.
constexpr uint64_t kTouchStride = 4096;
// Below one huge page the file grows in small chunks, so a short-lived process (the host's
// start-up) pays for no more than it writes; beyond, a chunk is one huge page.
constexpr uint64_t kFirstGrowthBytes = uint64_t{64} << 10;

// The growth step for a file that must reach `end`.
uint64_t growthStep(uint64_t end) {
  return end <= kHugePageBytes ? kFirstGrowthBytes : LogFile::kGrowthBytes;
}

// `size` bytes of `fd` from offset 0, shared and writable, at a 2 MiB aligned address; null when
// the file cannot be mapped.
char* mapAligned(int fd, std::size_t size) {
  // Reserve room to choose an aligned start in, then map the file over it.
  void* room = ::mmap(nullptr, size + kHugePageBytes, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return nullptr;
  const auto roomStart = reinterpret_cast<uintptr_t>(room);
  const uintptr_t start = (roomStart + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  void* base = ::mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_FIXED, fd, 0);
  // Give back the reserve around the file's mapping (all of it when the mapping failed).
  if (base == MAP_FAILED) {
    ::munmap(room, size + kHugePageBytes);
    return nullptr;
  }
  if (start > roomStart) ::munmap(room, start - roomStart);
  const uintptr_t roomEnd = roomStart + size + kHugePageBytes;
  if (roomEnd > start + size) ::munmap(reinterpret_cast<void*>(start + size), roomEnd - start - size);
  // Advice only: without it the pages are mapped one by one.
  (void)::madvise(base, size, MADV_HUGEPAGE);
  return static_cast<char*>(base);
}
}  // namespace

LogFile::~LogFile() { close(); }

bool LogFile::open(const std::string& path, uint64_t capacity) {
  close();
  // Read access too: a shared writable mapping needs a descriptor opened for both.
  return attach(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), path, capacity);
}

LogFile::Created LogFile::create(const std::string& path, uint64_t capacity) {
  close();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? Created::kExists : Created::kFailed;
  // The file is this call's own from here, so the fallback may empty it.
  return attach(fd, path, capacity) ? Created::kNew : Created::kFailed;
}

bool LogFile::attach(int fd, const std::string& path, uint64_t capacity) {
  if (fd >= 0 && capacity > 0) {
    char* base = mapAligned(fd, capacity);
    if (base != nullptr) {
      mFd = fd;
      mBase = base;
      mCapacity = capacity;
      // The first chunk tells whether the file system allocates blocks ahead; without that a
      // full disk would surface as SIGBUS in the middle of a copy. Its pages fault in as lines
      // arrive: touching them here would only move that cost into the start-up.
      const uint64_t first = std::min(kFirstGrowthBytes, capacity);
      if (allocate(0, first)) {
        mFileBytes.store(first, std::memory_order_relaxed);  // not shared yet
        return true;
      }
      ::munmap(base, capacity);
      mBase = nullptr;
      mFd = -1;
      mCapacity = 0;
    }
  }
  if (fd >= 0) ::close(fd);
  return mFallback.open(path);
}

bool LogFile::append(const char* data, std::size_t size) {
  if (mBase == nullptr) return mFallback.append(data, size);
  // Relaxed: the count hands out ranges only; the bytes reach readers through the page cache.
  const uint64_t start = mReserved.fetch_add(size, std::memory_order_relaxed);
  const uint64_t end = start + size;
  // Acquire: pairs with growTo()'s release, which follows the file's growth.
  const uint64_t fileBytes = mFileBytes.load(std::memory_order_acquire);
  if (end > mCapacity || (end > fileBytes && !growTo(end, true))) {
    // The file ends before the first range that failed, so it never ends in a hole.
    uint64_t failed = mFailedAt.load(std::memory_order_relaxed);
    // Relaxed: only the smallest value matters, read when the file is cut.
    while (start < failed &&
           !mFailedAt.compare_exchange_weak(failed, start, std::memory_order_relaxed)) {
    }
    return false;
  }
  // Near the end of the file, the next chunk is made ready before a writer has to wait for it.
  // Its failure is the next range's to report.
  const uint64_t ahead = end + growthStep(end) / 2;
  if (ahead > fileBytes) (void)growTo(ahead, false);
  std::memcpy(mBase + start, data, size);
  return true;
}

bool LogFile::growTo(uint64_t end, bool wait) {
  std::unique_lock<std::mutex> lock(mGrowMutex, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return true;  // another writer is growing it
  }
  const uint64_t size = mFileBytes.load(std::memory_order_relaxed);
  if (end <= size) return true;  // another writer grew it meanwhile
  const uint64_t step = growthStep(end);
  const uint64_t target = std::min((end + step - 1) / step * step, mCapacity);
  if (target <= size || !allocate(size, target)) return false;
  // Take the new pages' faults here, once, rather than in the writers' copies.
  for (uint64_t page = size; page < target; page += kTouchStride) {
    static_cast<volatile char*>(mBase)[page] = 0;  // no writer copies beyond `size` yet
  }
  // Release: a writer that sees the new size copies into blocks that exist.
  mFileBytes.store(target, std::memory_order_release);
  return true;
}

bool LogFile::allocate(uint64_t from, uint64_t to) {
  int result;
  do {
    result = ::fallocate(mFd, 0, static_cast<off_t>(from), static_cast<off_t>(to - from));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

uint64_t LogFile::writtenBytes() const {
  // Relaxed: called once the writers are done or stopped; a range still being copied keeps its
  // zeros either way.
  return std::min({mReserved.load(std::memory_order_relaxed),
                   mFailedAt.load(std::memory_order_relaxed),
                   mFileBytes.load(std::memory_order_relaxed)});
}

void LogFile::trimToWritten() const {
  if (mBase == nullptr) return;
  int result;
  do {
    result = ::ftruncate(mFd, static_cast<off_t>(writtenBytes()));
  } while (result != 0 && errno == EINTR);
}

void LogFile::close() {
  if (mBase != nullptr) {
    trimToWritten();
    ::munmap(mBase, mCapacity);
    ::close(mFd);
    mBase = nullptr;
    mFd = -1;
    mCapacity = 0;
    mReserved.store(0, std::memory_order_relaxed);
    mFileBytes.store(0, std::memory_order_relaxed);
    mFailedAt.store(UINT64_MAX, std::memory_order_relaxed);
  }
  mFallback.close();
}

}  // namespace tl::platform
