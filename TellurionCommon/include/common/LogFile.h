#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tl::platform {

class AppendFile;

// A log file: each line reaches the file by a write() on an O_APPEND descriptor before append()
// returns, so a line survives a crash of the process the moment it is logged, a truncation of the
// file from outside or a second writer of the same name only moves where the next line goes, and
// the file holds nothing but its lines.
//
// Every line of every log back end (TLLog, FBLog, WQF) passes here, so here is where no text can
// end a line or forge one: the file writes each line's text as appendLogLineText() lays it out
// (a line break inside a message continues on a line that starts with a tab; controls, the C1
// controls, U+2028 and U+2029 escaped; invalid UTF-8 as U+FFFD) and ends the line itself.
//
// One write() a line, straight from the caller's buffer, under a lock: lines of several threads
// never interleave or tear, and stay in the order in which they took the lock.
//
// A write the file refuses (a full disk, a full pipe) drops its lines; later lines try again, and
// the first write that goes through starts with the `linesDropped` notice (on a line of its own
// when a short write left a torn line behind). The file stops at `capacity`: the line that would
// pass it is replaced by the `limitReached` notice, and every later line is dropped.
//
// The file is opened without waiting: a FIFO without a reader at its name is refused instead of
// blocking the process. While the file is open, the log clean-up sees it as in use.
//
// Thread: any. close() may run while other threads append: it waits for the write under way and
// drops their later lines. open() and create() while no other thread appends.
class LogFile {
 public:
  // Lines the file writes about itself; each returns one line's text, without its newline.
  struct Notices {
    std::function<std::string()> limitReached;
    std::function<std::string(uint64_t droppedLines)> linesDropped;
  };
  // Lines stop this many bytes below the capacity: room for the notices.
  static constexpr uint64_t kNoticeRoom = 1024;

  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates `path` (mode 0600) or empties an existing file. False when it cannot be opened.
  [[nodiscard]] bool open(const std::string& path, uint64_t capacity, Notices notices);
  enum class Created {
    kNew,     // the file was made by this call and is open
    kExists,  // a file of that name exists; it was left untouched and nothing is open
    kFailed,  // nothing could be made
  };
  // As open(), but only ever makes a new file: a file that exists already may be another
  // process's live log, which emptying would lose.
  [[nodiscard]] Created create(const std::string& path, uint64_t capacity, Notices notices);
  bool isOpen() const;
  // Appends the line `head` + `message` (the file ends it); returns once its write is done. The
  // head is the writer's own fields, the message anyone's text: both are written as
  // appendLogLineText() lays them out. Dropped when no file is open. A line from a
  // signal handler that interrupted this thread inside append() is written at once by a write of
  // its own, since the interrupted line may hold up every other.
  void append(std::string_view head, std::string_view message);
  // Drops later lines, waits for the lines already handed in and closes the file. False (and the
  // file stays open) when a write is still under way after `drainLimit`: a stuck file system must
  // not hang the caller, so the object must then outlive that writer.
  bool close(std::chrono::milliseconds drainLimit);

 private:
  // Starts a file's bookkeeping and opens it.
  [[nodiscard]] Created start(const std::string& path, bool onlyNew, uint64_t capacity,
                              Notices notices);

  std::unique_ptr<AppendFile> mFile;
  uint64_t mCapacity = 0;
  Notices mNotices;
  std::mutex mMutex;                  // held for the whole of each write
  bool mClosing = false;              // guarded by mMutex
  uint64_t mBytes = 0;                // guarded by mMutex; bytes the file took
  uint64_t mDroppedLines = 0;         // guarded by mMutex; since the last write that went through
  bool mTorn = false;                 // guarded by mMutex; the last write stopped inside a line
  bool mLimitReached = false;         // guarded by mMutex
};

}  // namespace tl::platform
