#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace broker::platform {

// The update archive, open for reading at any offset. The archive's headers are read in many
// small pieces at scattered offsets, so reads smaller than the window are served from one window
// of read-ahead (one system call per window, none per header); larger reads go straight to the
// file. One thread; move-only through the unique_ptr that open() answers.
class ArchiveFile {
 public:
  // Bytes read ahead per system call: a whole folder of headers, and large enough that the data
  // of small entries usually arrives with them.
  static constexpr std::size_t kWindowBytes = std::size_t{1} << 20;

  // Opens `path` for reading; nullptr with errno in `errorCode` on failure (a folder fails too).
  static std::unique_ptr<ArchiveFile> open(const std::string& path, int& errorCode);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Copies up to `size` bytes at `offset` into `data`: the count copied, short only at the end of
  // the file, or -1 with errno in `errorCode`.
  [[nodiscard]] std::int64_t readAt(std::uint64_t offset, void* data, std::size_t size, int& errorCode);
  // The file's size when it was opened.
  std::uint64_t size() const { return mSize; }

 private:
  ArchiveFile(int fd, std::uint64_t size);
  [[nodiscard]] std::int64_t readFromFile(std::uint64_t offset, char* data, std::size_t size, int& errorCode);

  const int mFd;
  const std::uint64_t mSize;
  std::unique_ptr<char[]> mWindow;  // allocated on the first small read
  std::uint64_t mWindowOffset = 0;
  std::size_t mWindowBytes = 0;     // valid bytes in mWindow
};

}  // namespace broker::platform
