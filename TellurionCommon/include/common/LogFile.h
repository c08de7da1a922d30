#pragma once

#include <atomic>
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

// A log file: each line reaches the file by one write() on an O_APPEND descriptor before append()
// returns, so a line survives a crash of the process the moment it is logged, a truncation of the
// file from outside or a second writer of the same name only moves where the next line goes, and
// the file holds nothing but its lines.
//
// Every line of every log back end (TLLog, FBLog, WQF) passes here, so here is where no text can
// end a line or forge one: the file writes each line's text as appendLogLineText() lays it out
// (a line break inside a message continues on a line that starts with a tab; controls, the C1
// controls, U+2028 and U+2029 escaped; invalid UTF-8 as U+FFFD) and ends the line itself.
//
// A line is whole or absent. Each thread writes its own line straight away: the kernel places a
// whole write() on an O_APPEND descriptor whole and in order, so lines of several threads never
// interleave or tear, and the size budget is reserved with an atomic count. Only the rare cases
// take the file for one thread alone, once the writes under way are done: a write the file
// refuses or takes in part (a full disk, a full pipe), the lines after it, and the size limit.
// A piece of a line that the file took is taken back (the file cut to where the line began) or,
// where that cannot be done (a pipe), ended with kCutMark. Refused lines are dropped and
// counted; the first write that goes through starts with the `linesDropped` notice. The file
// stops at `capacity`: the line that would pass it is replaced by the `limitReached` notice, and
// every later line is dropped; close() may still write a last line into the room kept for the
// notices.
//
// The file is opened without waiting: a FIFO without a reader at its name is refused instead of
// blocking the process. While the file is open, the log clean-up sees it as in use.
//
// Thread: any. close() may run while other threads append: lines handed in before it began are
// written, later ones dropped. open() and create() while no other thread appends.
class LogFile {
 public:
  // Lines the file writes about itself; each returns one line's text, without its newline.
  struct Notices {
    std::function<std::string()> limitReached;
    std::function<std::string(uint64_t droppedLines)> linesDropped;
  };
  // Lines stop this many bytes below the capacity: room for the notices and the last line.
  static constexpr uint64_t kNoticeRoom = 1024;
  // Ends a piece of a line that a pipe took in part and cannot give back.
  static constexpr std::string_view kCutMark = " [line cut]\n";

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
  // appendLogLineText() lays them out. Dropped when no file is open. A line from a signal handler
  // that interrupted this thread inside append() is written at once by a write of its own.
  void append(std::string_view head, std::string_view message);
  // Drops the lines handed in from now on, waits for those handed in before (the writes under
  // way and the lines waiting for the file alone), writes `lastLine` (unless empty) as the file's
  // last line, even past the size limit within the room kept for it, and closes the file. False
  // (and the file stays open) when a line handed in is still not written after `drainLimit`: a
  // stuck file system must not hang the caller, so the object must then outlive that writer.
  bool close(std::chrono::milliseconds drainLimit, std::string_view lastLine = {});

 private:
  // Starts a file's bookkeeping and opens it.
  [[nodiscard]] Created start(const std::string& path, bool onlyNew, uint64_t capacity,
                              Notices notices);
  // The rare path of a line handed in: `tried` is what the line's own write returned (nothing
  // when it was not tried).
  void appendAlone(const std::string& line, long tried, bool wasTried);
  // With mMutex held: keeps new writers out and waits for the writes under way.
  void takeFileAlone();
  // With the file alone: writes `out` (the notices owed, then `line`); true when it went in whole.
  bool writeAlone(std::string out);
  // With the file alone: what a write that the file took `written` of `piece` leaves behind.
  void settleShortWrite(const std::string& piece, long written);
  std::string owedNotices();
  void writeFromInside(std::string_view head, std::string_view message);

  std::unique_ptr<AppendFile> mFile;
  uint64_t mCapacity = 0;  // set by start() while nobody appends
  uint64_t mBudget = 0;    // the capacity less the notices' room
  Notices mNotices;
  // Bits 0-39: bytes the file took or that writes under way reserved; bits 40-59: writes under
  // way by the lock-free path; then the flags below. One word, so that a writer learns with one
  // atomic step whether it may write and reserves its bytes.
  std::atomic<uint64_t> mState;
  // Lines handed in that are bound for the rare path; close() waits for them too.
  std::atomic<uint32_t> mAloneWaiting{0};
  std::mutex mMutex;               // held by the thread that has the file alone
  uint64_t mDroppedLines = 0;      // guarded by mMutex; since the last write that went through
  bool mCut = false;               // guarded by mMutex; a pipe holds a piece of a line
};

}  // namespace tl::platform
