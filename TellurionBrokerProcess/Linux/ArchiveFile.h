#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace broker::platform {

// The update archive, mapped into memory read-only. Its headers are read in many small pieces,
// alternating between the central directory at the end and each entry's own header, and its
// entry data is inflated, checked and written straight from the mapping: no read call and no
// copy into a buffer of ours. The file must not shrink while it is open (a read past its new end
// would end the process with SIGBUS); the broker counts on being the only one at work on its
// folders. One thread; owned through the unique_ptr that open() answers.
class ArchiveFile {
 public:
  // Opens and maps `path`; nullptr with errno in `errorCode` on failure (a folder fails too).
  static std::unique_ptr<ArchiveFile> open(const std::string& path, int& errorCode);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // The `size` bytes at `offset`, or nullptr when they do not all lie in the file.
  const unsigned char* view(std::uint64_t offset, std::uint64_t size) const;
  // The file's size when it was opened.
  std::uint64_t size() const { return mSize; }

 private:
  ArchiveFile(int fd, const unsigned char* data, std::uint64_t size);

  const int mFd;
  const unsigned char* const mData;  // nullptr for an empty file
  const std::uint64_t mSize;
};

}  // namespace broker::platform
