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
// the file (a copy made by readOnce() is read from memory). readAt() on one thread only;
// readDirect() on any. Owned through the unique_ptr that
// open() or readOnce() answers.
class ArchiveFile {
 public:
  // Bytes read ahead per system call: the directory of a few thousand entries, and enough that
  // the data of small entries arrives with their headers.
  static constexpr std::size_t kWindowBytes = std::size_t{256} << 10;

  // Pieces in which readOnce() reads the file: each costs one read, and the sink runs over memory
  // still in the processor's caches.
  static constexpr std::size_t kCopyPieceBytes = std::size_t{1} << 20;

  // Opens `path` for reading; nullptr with errno in `errorCode` on failure (a folder fails too).
  // Its reads see whatever the file holds at the time of each read.
  static std::unique_ptr<ArchiveFile> open(const std::string& path, int& errorCode);

  // Takes each piece of the file as readOnce() copies it, in order.
  using PieceSink = std::function<void(const char* data, std::size_t size)>;
  // The step of readOnce() that failed.
  enum class Failure {
    Open,      // `path` cannot be opened, or is no regular file
    Read,      // a read of it failed
    TooLarge,  // it holds more than the bound (errorCode EFBIG)
    Copy,      // no memory for the copy
  };
  // Reads the file at `path` once, from its start to its end, into a private copy and hands each
  // piece to `sink` as it is copied: every later read answers exactly the bytes the sink saw,
  // whatever is written to, renamed onto or cut from the file at `path` meanwhile or later. The
  // copy is anonymous memory of this process, made read-only once filled: no file of it exists
  // that another program could open, and no write of this one changes it. It is memory, not a
  // file, so that the file size limit of the process (which bounds what the extraction writes)
  // does not bound it. More than `maxBytes` bytes fail without reading further. nullptr with the
  // failed step in `failure` and errno in `errorCode` on failure.
  static std::unique_ptr<ArchiveFile> readOnce(const std::string& path, std::uint64_t maxBytes,
                                               const PieceSink& sink, Failure& failure, int& errorCode);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Copies up to `size` bytes at `offset` into `data`: the count copied, short only at the end of
  // the file, or -1 with errno in `errorCode`.
  [[nodiscard]] std::int64_t readAt(std::uint64_t offset, void* data, std::size_t size, int& errorCode);
  // The same without the windows, one system call per piece: for readers on other threads, which
  // share no state (pread keeps no file position).
  [[nodiscard]] std::int64_t readDirect(std::uint64_t offset, void* data, std::size_t size, int& errorCode) const;
  // The file's size when it was opened.
  std::uint64_t size() const { return mSize; }

 private:
  // The copy that readOnce() made: unmapped on destruction.
  struct Copy {
    Copy() noexcept : bytes(0) {}
    explicit Copy(std::size_t mapped) noexcept : bytes(mapped) {}
    void operator()(char* data) const;
    std::size_t bytes;  // mapped
  };
  using CopyPtr = std::unique_ptr<char, Copy>;

  ArchiveFile(tl::platform::UniqueFd fd, std::uint64_t size);
  ArchiveFile(CopyPtr copy, std::uint64_t size);

  struct Window {
    std::unique_ptr<char[]> data;  // kWindowBytes, allocated on first use
    std::uint64_t offset = 0;
    std::size_t bytes = 0;         // valid bytes in data
    std::uint64_t lastUse = 0;     // the refill replaces the window used least recently
  };

  const tl::platform::UniqueFd mFd;  // invalid for a copy
  const CopyPtr mCopy;               // null for a file
  const std::uint64_t mSize;
  Window mWindows[2];
  std::uint64_t mUses = 0;
};

}  // namespace broker::platform
