#pragma once

#include "AppendFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tl::platform {

// The logger's file: lines are copied into a shared mapping of the file, so a line costs no
// system call. A line copied into a shared file mapping is in the kernel's page cache the moment
// the copy ends: it survives a crash, an abort or SIGKILL of the process exactly as a completed
// write() does (neither survives a power cut).
//
// Each append() reserves its byte range with one atomic add and copies there, so lines from
// several threads stay whole and lie in the file in the order of their reservations. The whole
// `capacity` is mapped at open() (address space only), so a line never straddles two mappings and
// no mapping is ever replaced under a writer; the file itself grows in chunks (64 KiB up to its
// first 2 MiB, then kGrowthBytes) with their blocks allocated up front, so a copy never meets a
// full disk (which a mapping reports as SIGBUS).
//
// While the process runs the file is longer than its lines: zeros follow the last line up to the
// end of its chunk (and of the next one, once the lines near the chunk's end). close() and
// trimToWritten() cut the file after the last line; a process ended by a signal that runs no
// handler (SIGKILL, SIGTERM by default) keeps that zero tail, so readers stop at the first NUL
// byte.
//
// When the file system refuses the mapping or the up-front block allocation (a FIFO, some network
// and FUSE file systems), every append() is one write() on an O_APPEND descriptor instead.
//
// Thread: open() and close() on one thread while no append() runs; append() from any thread;
// trimToWritten() from any thread or a signal handler.
class LogFile {
 public:
  // Past its first huge page the file grows by one fallocate() of this many bytes: one huge page,
  // which the kernel can map whole only once the file covers it. With the chunk made ready ahead,
  // a killed process leaves a zero tail of less than twice this.
  static constexpr uint64_t kGrowthBytes = uint64_t{2} << 20;

  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates `path` (mode 0600) or empties an existing file; `capacity` bounds the bytes appended.
  // False when the file cannot be opened at all.
  [[nodiscard]] bool open(const std::string& path, uint64_t capacity);
  enum class Created {
    kNew,     // the file was made by this call and is open
    kExists,  // a file of that name exists; it was left untouched and nothing is open
    kFailed,  // nothing could be made
  };
  // As open(), but only ever makes a new file: a file that exists already may be another
  // process's live log, which emptying would lose and which that process's mapping would then
  // meet as SIGBUS.
  [[nodiscard]] Created create(const std::string& path, uint64_t capacity);
  bool isOpen() const { return mFd >= 0 || mFallback.isOpen(); }
  // True when lines go through the mapping, false when each is a write() of its own.
  bool isMapped() const { return mBase != nullptr; }
  // Appends `size` bytes whole after every earlier reservation. False when the range passes the
  // capacity or the file cannot grow (disk full); the range then stays out of the file.
  [[nodiscard]] bool append(const char* data, std::size_t size);
  // Async-signal-safe. Cuts the file after the last byte reserved (zeros remain in the range of a
  // copy still under way). Any append() after it must not reach past the cut: the caller stops
  // its writers first.
  void trimToWritten() const;
  // Cuts the file after its last line and closes it.
  void close();

 private:
  // Maps the open file `fd` (taking it over) or falls back to writes on `path`.
  [[nodiscard]] bool attach(int fd, const std::string& path, uint64_t capacity);
  // Makes the file at least `end` bytes long; with `wait` false it gives up (true) when another
  // writer is growing it.
  [[nodiscard]] bool growTo(uint64_t end, bool wait);
  // Allocates the file's blocks in [from, to), growing the file to `to`.
  [[nodiscard]] bool allocate(uint64_t from, uint64_t to);
  uint64_t writtenBytes() const;

  int mFd = -1;                // the mapped file; -1 when closed or in the fallback
  char* mBase = nullptr;       // mCapacity bytes mapped from offset 0
  uint64_t mCapacity = 0;
  std::atomic<uint64_t> mReserved{0};              // bytes handed out to writers
  std::atomic<uint64_t> mFileBytes{0};             // the file's allocated size
  std::atomic<uint64_t> mFailedAt{UINT64_MAX};     // start of the first range that failed
  std::mutex mGrowMutex;                           // one growth at a time
  AppendFile mFallback;                            // used when the mapping cannot be made
};

}  // namespace tl::platform
