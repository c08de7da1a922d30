#pragma once

#include <cstddef>
#include <string>

namespace tl::platform {

// A file opened for appending only: every append() is one write() on an O_APPEND descriptor, so
// the kernel places the piece whole at the end of the file even when several threads, or a
// second process, append at once, and an outside truncation only moves the end the next piece
// goes to. Move-only; the destructor closes the file.
//
// The file is opened without waiting: a FIFO without a reader at its name is refused, and a
// write a full pipe cannot take is refused, instead of blocking the process. While it is open the
// file carries a lock (FileLock::isHeld) that tells the log clean-up it is in use.
//
// Thread: open() and close() on one thread while no append() or takeBack() runs; append() from
// any thread; takeBack() while no other append() runs.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  enum class Opened {
    kOpen,    // the file is open
    kExists,  // `onlyNew` and a file of that name exists: it was left untouched
    kFailed,  // nothing could be opened
  };
  // Creates `path` (mode 0600); an existing file is emptied, or with `onlyNew` left alone.
  [[nodiscard]] Opened open(const std::string& path, bool onlyNew);
  bool isOpen() const { return mFd >= 0; }
  // Appends the piece with one write(): the bytes the file took (`size` when all went in), or -1
  // when it took none. A second write for the rest of a short one could land after another
  // writer's bytes, so the caller decides what a short write means.
  [[nodiscard]] long append(const char* data, std::size_t size) const;
  // Cuts the file back by `size` bytes when they are `data`, the end of a short append(): true
  // when the file no longer holds that piece. False when the file is no regular file (a pipe
  // keeps what it took) or ends in something else (an outside writer came after the piece).
  [[nodiscard]] bool takeBack(const char* data, std::size_t size) const;
  void close();

 private:
  int mFd = -1;
};

}  // namespace tl::platform
