#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "UniqueFd.h"

namespace tl::platform {

// A file opened for appending only: every append() is one write() on an O_APPEND descriptor, so
// the kernel places the piece whole at the end of the file even when several threads, or a
// second process, append at once, and an outside truncation only moves the end the next piece
// goes to. Move-only; the destructor closes the file.
//
// The file is always one that create() made: a regular file of this process's own, never
// another writer's file, a FIFO, a device or a link found at the name. While it is open the file
// carries a lock (FileLock::isHeld) that tells the log clean-up it is in use.
//
// The file takes a piece whole where reserve() made room for it, and may take only a part (a
// full disk) past that room.
//
// The room past the end (reserve()) is what the disk holds for this file beyond its size. What
// changes it:
//   - reserve() makes it, up to a byte short of the file size limit, only while the file is
//     marked in use;
//   - appends fill it from its start;
//   - takeBack() cuts the file, which frees the whole room past the new end;
//   - releaseReserve() (the writer's close) gives it back;
//   - a writer that dies (a crash, a kill) leaves it: the next log clean-up gives it back
//     (releaseAbandonedRoom()) once the file is no longer marked, which its death ends.
//
// Thread: create() and close() on one thread while no other call runs; append() from any thread;
// takeBack(), reserve() and releaseReserve() while no append() runs; releaseAbandonedRoom() from
// any thread.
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
  [[nodiscard]] long append(const char* data, std::size_t size) const;
  // Cuts the file back by `size` bytes when they are `data`, the end of a short append(): true
  // when the file no longer holds that piece. False when the file ends in something else (an
  // outside writer came after the piece).
  [[nodiscard]] bool takeBack(const char* data, std::size_t size) const;
  // What reserve() made.
  struct Room {
    uint64_t bytes = 0;  // allocated past the file's end
    // None can be made as long as this file is open: the file system refuses room for any
    // reason but a full disk or quota (bindfs and other FUSE or network file systems, a seccomp
    // filter's EPERM, EIO, EINVAL), the file is not marked in use, or none is open.
    bool never = false;
  };
  // A file marked in use: allocates up to `size` bytes on the disk past the file's end without
  // growing it, so that appends into them cannot be refused or cut for want of space, nor by the
  // process's file size limit, which the room stops a byte short of. Less than asked (0 on a full
  // disk) when no more could be made.
  [[nodiscard]] Room reserve(uint64_t size) const;
  // Gives back the room reserve() allocated past the file's end.
  void releaseReserve() const;
  // The log at `path` whose writer is gone (a crash, a kill): gives back the room it still holds
  // past its end. A file some writer still holds open and marked is left alone: a writer makes
  // room only while its file is marked, so a file with room that nobody marks has no writer.
  // Never changes the log's lines or dates: only an extent mapped past the file's last block
  // counts as room (not a block of the file system's own bookkeeping), and the cut's new date
  // is put back to the writer's.
  static void releaseAbandonedRoom(const std::string& path);
  void close();

 private:
  UniqueFd mFd;
  bool mMarked = false;  // the file carries the in-use lock
};

}  // namespace tl::platform
