#pragma once

#include <cstddef>
#include <string>

namespace tl::platform {

// A file opened for appending only: every append() is one write() on an O_APPEND descriptor, so
// the kernel places each piece whole at the end of the file even when several threads append at
// once. Move-only; the destructor closes the file.
//
// Thread: open() and close() on one thread while no append() runs; append() from any thread.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Creates `path` (mode 0600) or empties an existing file. False when it cannot be opened.
  [[nodiscard]] bool open(const std::string& path);
  bool isOpen() const { return mFd >= 0; }
  // Appends `size` bytes with one write(). False when the file took less than all of them (disk
  // full, file system error); the caller decides what a short write means for later pieces.
  [[nodiscard]] bool append(const char* data, std::size_t size) const;
  void close();

 private:
  int mFd = -1;
};

}  // namespace tl::platform
