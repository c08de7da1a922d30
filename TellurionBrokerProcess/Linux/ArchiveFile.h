#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "UniqueFd.h"

namespace broker::platform {

// The update archive, open for reading at any offset. The archive's headers are read in many
// small pieces, alternating between the central directory at the end and each entry's own header
// in front of its data, so reads smaller than a window are served from two windows of read-ahead,
// one for each place (one system call per window, none per header); larger reads go straight to
// the file. readAt() on one thread only; readDirect() on any. Owned through the unique_ptr that
// open() answers.
class ArchiveFile {
 public:
  // Bytes read ahead per system call: the directory of a few thousand entries, and enough that
  // the data of small entries arrives with their headers.
  static constexpr std::size_t kWindowBytes = std::size_t{256} << 10;

  // Opens `path` for reading; nullptr with errno in `errorCode` on failure (a folder fails too).
  static std::unique_ptr<ArchiveFile> open(const std::string& path, int& errorCode);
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
  ArchiveFile(tl::platform::UniqueFd fd, std::uint64_t size);

  struct Window {
    std::unique_ptr<char[]> data;  // kWindowBytes, allocated on first use
    std::uint64_t offset = 0;
    std::size_t bytes = 0;         // valid bytes in data
    std::uint64_t lastUse = 0;     // the refill replaces the window used least recently
  };

  const tl::platform::UniqueFd mFd;
  const std::uint64_t mSize;
  Window mWindows[2];
  std::uint64_t mUses = 0;
};

}  // namespace broker::platform
