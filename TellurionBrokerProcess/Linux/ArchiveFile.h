#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "UniqueFd.h"

namespace broker::platform {

// The update archive, open for reading at any offset. The archive's headers are read in many
// small pieces, alternating between the central directory at the end and each entry's own header
// in front of its data, so reads smaller than a window are served from two windows of read-ahead,
// one for each place (one system call per window, none per header); larger reads go straight to
// the file. readAt() on one thread only; readDirect() on any. Owned through the unique_ptr that
// open() or readOnce() answers.
class ArchiveFile {
 public:
  // Bytes read ahead per system call: the directory of a few thousand entries, and enough that
  // the data of small entries arrives with their headers.
  static constexpr std::size_t kWindowBytes = std::size_t{256} << 10;

  // Pieces in which readOnce() hands the copy to its sink: each costs one read into one reused
  // buffer, and the sink runs over memory still in the processor's caches.
  static constexpr std::size_t kDigestPieceBytes = std::size_t{1} << 20;

  // Opens the regular file `path` for reading (a link is followed, a FIFO or device refused at
  // once: OpenFolder.h's openRegularFile()); nullptr with errno in `errorCode` on failure (EISDIR
  // for a folder, EINVAL for anything else that is no regular file). Its reads see whatever the
  // file holds at the time of each read.
  static std::unique_ptr<ArchiveFile> open(const std::string& path, int& errorCode);

  // Takes each piece of the copy that readOnce() made, in order.
  using PieceSink = std::function<void(const char* data, std::size_t size)>;
  // The step of readOnce() that failed.
  enum class Failure {
    Open,               // `path` cannot be opened, or is no regular file (as open() answers)
    TooLarge,           // it holds more than Bounds::maxBytes (errorCode EFBIG)
    TooLargeForMemory,  // the copy goes to memory and the file holds more than
                        // Bounds::maxMemoryBytes (EFBIG): refused before any of it is copied
                        // when the file says so, else as soon as the copy passes the bound
    Copy,               // the copy cannot be made or read: no room, a failed read of the file, a
                        // file over the process's file size limit (EFBIG), which bounds the copy
                        // as any file
  };
  struct Bounds {
    std::uint64_t maxBytes = 0;        // the most an archive may hold
    std::uint64_t maxMemoryBytes = 0;  // the most of it that may be copied into memory
  };
  // Where readOnce() put its copy.
  struct CopyPlace {
    bool inMemory = false;      // a sealed memory file, not an unnamed file on disk
    int unnamedFileError = 0;   // why the archive's folder took no unnamed file (0: its file
                                // system keeps its files in memory, tmpfs or ramfs, or no memory)
  };
  // Reads the file at `path` once, from its start to its end, into a private copy, and then hands
  // all of it to `sink`, piece by piece: every later read answers exactly the bytes the sink saw,
  // whatever is written to, renamed onto or cut from the file at `path` meanwhile or later. The
  // copy costs disk, as the archive does, not memory: an unnamed file (O_TMPFILE) in the archive's
  // folder, made with O_EXCL so that nothing can ever give it a name, without permissions, and
  // reached only through this object's descriptor. No other program of the user reaches it through
  // /proc/<pid>/fd either: the process is made non-dumpable before the copy is made, for the rest
  // of its life, which makes its /proc entries root's and refuses ptrace (root can reach it, as it
  // can write the installed version itself). Where the archive's file system keeps its files in
  // memory (tmpfs, ramfs) or takes no unnamed file (an error of O_TMPFILE, in `place`), the copy
  // is a memory file of this process (memfd) instead, at most `bounds.maxMemoryBytes`, sealed
  // against every write, cut and growth before the sink sees any of it (a program that opened it
  // through /proc meanwhile can no longer change it). The kernel fills the copy and the reads copy
  // out of it, so no page of it is ever mapped here: a first touch of each fresh page from this
  // process, as a copy in anonymous memory needs, costs a page fault that, on virtual machines, is
  // dearer than the whole extraction. A file over its bound fails without reading further, a file
  // that grows over it during the copy too. nullptr with the failed step in `failure` and errno in
  // `errorCode` on failure.
  static std::unique_ptr<ArchiveFile> readOnce(const std::string& path, const Bounds& bounds, const PieceSink& sink,
                                               CopyPlace& place, Failure& failure, int& errorCode);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Copies up to `size` bytes at `offset` into `data`: the count copied, short only at the end of
  // the file, or -1 with errno in `errorCode`.
  [[nodiscard]] std::int64_t readAt(std::uint64_t offset, void* data, std::size_t size, int& errorCode);
  // The same without the windows, one system call per piece: for readers on other threads, which
  // share no state (pread keeps no file position).
  [[nodiscard]] std::int64_t readDirect(std::uint64_t offset, void* data, std::size_t size, int& errorCode) const;
  // The file's size when it was opened (the copy's, which no longer changes).
  std::uint64_t size() const { return mSize; }

 private:
  ArchiveFile(tl::platform::UniqueFd fd, std::uint64_t size);

  struct Window {
    std::unique_ptr<char[]> data;  // kWindowBytes, allocated on first use
    std::uint64_t offset = 0;
    std::size_t bytes = 0;         // valid bytes in data
    std::uint64_t lastUse = 0;     // the refill replaces the window used least recently
  };

  const tl::platform::UniqueFd mFd;  // the file, or readOnce()'s sealed copy
  const std::uint64_t mSize;
  Window mWindows[2];
  std::uint64_t mUses = 0;
};

}  // namespace broker::platform
