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

  // Opens `path` for reading; nullptr with errno in `errorCode` on failure (a folder fails too).
  // Its reads see whatever the file holds at the time of each read.
  static std::unique_ptr<ArchiveFile> open(const std::string& path, int& errorCode);

  // Takes each piece of the copy that readOnce() made, in order.
  using PieceSink = std::function<void(const char* data, std::size_t size)>;
  // The step of readOnce() that failed.
  enum class Failure {
    Open,      // `path` cannot be opened, or is no regular file
    TooLarge,  // it holds more than the bound (errorCode EFBIG)
    Copy,      // the copy cannot be made or read: no memory, a failed read of the file, a file
               // over the process's file size limit (EFBIG), which bounds the copy as any file
  };
  // Reads the file at `path` once, from its start to its end, into a private copy, seals the copy
  // and then hands all of it to `sink`, piece by piece: every later read answers exactly the bytes
  // the sink saw, whatever is written to, renamed onto or cut from the file at `path` meanwhile or
  // later. The copy is a memory file of this process (memfd) that has no name in any folder;
  // another program of the same user can still open it through /proc while it is filled, which
  // is why it is sealed against every write, cut and growth before the sink sees any of it. The
  // kernel fills it and the reads copy out of it, so no page of it is ever mapped here: a first
  // touch of each fresh page from this process, as a copy in anonymous memory needs, costs a page
  // fault that, on virtual machines, is dearer than the whole extraction. More than `maxBytes`
  // bytes fail without reading further. nullptr with the failed step in `failure` and errno in
  // `errorCode` on failure.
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
