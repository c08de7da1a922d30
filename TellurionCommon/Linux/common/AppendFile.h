#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "UniqueFd.h"

namespace tl::platform {

// A file opened for appending only: every append() is one write() on an O_APPEND descriptor, so
// the kernel places the piece whole at the end of the file even when a second writer appends at
// once, and an outside truncation only moves the end the next piece goes to. Move-only; the
// destructor closes the file.
//
// The file is always one that create() made: a regular file of this process's own, never
// another writer's file, a FIFO, a device or a link found at the name. While it is open the file
// carries a lock (FileLock::isHeld) that tells the log clean-up it is in use.
//
// The room past the end (reserve()) is what the disk holds for this file beyond its size, so
// that a piece written into it is never refused or cut for want of space. What changes it:
//   - reserve() makes it;
//   - appends fill it from its start;
//   - a cut of the file (takeBack(), a truncation from outside) frees the whole room past the
//     new end;
//   - releaseReserve() (the writer's close) gives it back;
//   - a writer that dies (a crash, a kill) leaves it with the file: at most what it made last.
//
// Thread: create() and close() while no other call runs; append() from any thread (async-signal-
// safe); takeBack(), reserve() and releaseReserve() from one thread at a time.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Makes the file `path` (mode 0600) and opens it: 0, or the errno why not (EEXIST: something
  // has that name; it is left untouched). `lockError`: the errno of the lock that marks the file
  // in use for the clean-up, 0 when it holds.
  [[nodiscard]] int create(const std::string& path, int& lockError);
  // Appends the piece with one write(): the bytes the file took (`size` when all went in), or -1
  // when it took none. A second write for the rest of a short one could land after another
  // writer's bytes, so the caller decides what a short write means.
  [[nodiscard]] long append(const char* data, std::size_t size) const noexcept;
  // Cuts the file back by `size` bytes when they are `data`, the end of a short append(): true
  // when the file no longer holds that piece. False when the file ends in something else (another
  // writer came after the piece).
  [[nodiscard]] bool takeBack(const char* data, std::size_t size) const;
  // What reserve() found and made.
  struct Room {
    bool sized = false;    // the file's size could be read
    uint64_t size = 0;     // the file's size
    uint64_t bytes = 0;    // allocated past the file's end
    // None can be made as long as this file is open: the file system refuses room for any
    // reason but a full disk or quota (bindfs and other FUSE or network file systems, a seccomp
    // filter's EPERM, EIO, EINVAL), or no file is open.
    bool never = false;
  };
  // Reads the file's size and allocates up to `bytes` on the disk past its end without growing
  // it, never past `end`. Less than asked (0 on a full disk) when no more could be made.
  [[nodiscard]] Room reserve(uint64_t bytes, uint64_t end) const;
  // Gives back the room reserve() allocated past the file's end.
  void releaseReserve() const;
  void close();

 private:
  UniqueFd mFd;
};

}  // namespace tl::platform
