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

// `capacity`, or a byte short of the process's file size limit when that is lower: a write that
// starts at the limit fails (and raises SIGXFSZ where the program keeps its default action), so
// every file our programs write stops there. Async-signal-safe (one getrlimit()).
uint64_t belowFileSizeLimit(uint64_t capacity);

// A log file: each line reaches the file by one write() before append() returns, so a line
// survives a crash of the process the moment it is logged, and the file holds nothing but its
// lines.
//
// Every line of every log back end (TLLog, FBLog, WQF, the SDK's QENLog) passes here, so here is
// where no text can end a line or forge one: the file writes each line's text as
// appendLogLineText() lays it out (a line break inside a message continues on a line that starts
// with a tab; controls, the C1 controls, U+2028 and U+2029 escaped; invalid UTF-8 as U+FFFD) and
// ends the line itself.
//
// A line is whole, absent, or cut and marked so on its own line; never joined to another line.
// Each line is one write() under the file's mutex, whose holder knows the file: its size, the room
// the disk holds for it past its end (made by fallocate in chunks, so a line written into it is
// never refused or cut for want of space), and a reserve of kNoticeRoom bytes at the end of that
// room, which ordinary lines leave to the notices and the closing line and to the crash handler's
// lines. A line that finds no room (a full disk) is dropped and counted; the first line that goes
// through again starts with the `linesDropped` notice. A write the file takes only in part (a file
// system that makes no room) is cut back to where the line began, or, where something follows
// the piece, ended by kCutMark. The file stops at `capacity`, or a byte short of the process's
// file size limit at the open, so that no write raises SIGXFSZ, whose disposition is the
// program's (a browser's, for a plug-in): the line that would pass it gives way to the
// `limitReached` notice, and every later line is dropped; the closing line may still go into the
// room kept for it. A limit lowered later stops the lines as a full disk does, once the file sees
// it (when it makes room, or after a write the limit refused): they are dropped and counted, the
// reserve kept below it, and they go on if the limit is raised again.
//
// The crash handler's lines (a thread between crashLinesBegin() and crashLinesEnd()) take no
// lock: the thread that crashed may hold it. Each is one write() at the file's end, into the
// reserve, on a full disk and up to the capacity (the size limit) too.
//
// What the holder knows, and the events that change it:
//   - size: the lines it wrote, and the crash lines; read again from the file (fstat) whenever
//     the room is made, so a truncation from outside is seen there and the capacity counts the
//     file's real size (while a crash line is counted and not yet written, the file's size lacks
//     its bytes: only a size short of the holder's own lines is then a cut);
//   - room: made at the open (a small chunk: what a program's start logs), then, when a line
//     would reach the reserve, from the file's real end, twice as much as the last time up to
//     4 MiB; a file system that makes none (refused for any reason but a full disk or quota:
//     bindfs, NFS, a seccomp filter's EPERM, EIO, EINVAL) takes one write() a line without room;
//   - a cut from outside: frees the room past the new end; the next line that needs room reads
//     the size, takes the room's end back to it and makes room again (a write the file refuses
//     where room was counted does the same);
//   - the size limit: read at the open and with each room (and, where no room is made, with each
//     line); lowered between two readings, a write past it fails as any write, and raises SIGXFSZ
//     where the program keeps the signal's default action;
//   - a full disk: no room; lines dropped and counted, the reserve still there for the notices,
//     the closing line and the crash lines;
//   - a crash: the crash lines go in past the lock, each where it fits what the holder left them
//     (the reserve: up to the capacity and the room's end), whatever the other threads log
//     meanwhile; the process then ends with the room it made last on the disk past the file's end
//     (at most one chunk);
//   - a kill: as a crash, without the crash lines;
//   - fork: a child that fork() made without exec writes nothing into its parent's file; its
//     close() (its exit handlers') only closes its own copy of the descriptor;
//   - close: the closing line goes into the reserve; the rest of the room is given back.
//
// The file is always one that create() made, never one found at its name. While the file is
// open, the log clean-up sees it as in use.
//
// Thread: any. close() and create() may run while other threads append: lines handed in before
// close() began are written, later ones dropped until create() opens a file again.
class LogFile {
 public:
  // Lines the file writes about itself; each returns one line's text, without its newline.
  struct Notices {
    // `capacity`: the bytes the file may hold, the limit it reached.
    std::function<std::string(uint64_t capacity)> limitReached;
    std::function<std::string(uint64_t droppedLines)> linesDropped;
    // `error`: why the lock that tells the clean-up the file is in use could not be taken.
    std::function<std::string(int error)> notMarkedInUse;
  };
  // Lines stop this many bytes below the capacity and the room's end: the reserve for the
  // notices, the closing line and the crash lines.
  static constexpr uint64_t kNoticeRoom = 1024;
  // Ends a line that reached the file only in part.
  static constexpr std::string_view kCutMark = " [line cut]\n";
  // The longest crash line, its newline included: one fits the reserve.
  static constexpr std::size_t kCrashLineBytes = kNoticeRoom;
  // The line append(head, message) writes, with its newline.
  static std::string lineText(std::string_view head, std::string_view message);

  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The name of the file to make `step` microseconds after the writer's start, folder included.
  using NameAt = std::function<std::string(uint32_t step)>;
  // Names create() tries: a name is taken when a writer of the same kind started in the same
  // microsecond; so many in a row is a folder full of look-alikes, and the writer goes without.
  static constexpr uint32_t kNameAttempts = 1000;
  struct Made {
    std::string path;  // the file made and open; "" when none
    int error = 0;     // when none: the errno of the last name tried (EEXIST: all were taken)
  };
  // Makes a new file (mode 0600) at the first free name of nameAt(0), nameAt(1), ... and opens it
  // with the size limit `capacity`. A name that is taken (another writer's live log, or anything
  // else) is left untouched, so no writer ever empties or shares another's file. When the file
  // cannot be marked in use for the log clean-up, its first line says so (notMarkedInUse). No
  // file may be open.
  [[nodiscard]] Made create(const NameAt& nameAt, uint64_t capacity, Notices notices);
  // Appends the line `head` + `message` (the file ends it); returns once its write is done. The
  // head is the writer's own fields, the message anyone's text: both are written as
  // appendLogLineText() lays them out. Dropped when no file is open.
  void append(std::string_view head, std::string_view message);
  // Drops the lines handed in from now on, waits for those handed in before, writes `lastLine`
  // (unless empty) as the file's last line, even past the size limit within the room kept for
  // it, and closes the file. False (and the file stays open) when a line handed in is still not
  // written after `drainLimit`: a stuck file system must not hang the caller, so the object must
  // then outlive that writer.
  bool close(std::chrono::milliseconds drainLimit, std::string_view lastLine = {});

  // The calling thread logs the crash handler's lines from now until crashLinesEnd(): its
  // append()s go straight into the room kept at the file's end, by one write() each, with no
  // lock, no heap and no time-zone lock (a line longer than kCrashLineBytes is cut and marked).
  // One thread at a time (the crash handler lets one crash in). Async-signal-safe.
  static void crashLinesBegin() noexcept;
  static void crashLinesEnd() noexcept;
  // Whether the calling thread is between crashLinesBegin() and crashLinesEnd() (the logger's
  // front then formats its head without localtime_r and without the heap). Async-signal-safe.
  static bool inCrashLines() noexcept;

 private:
  // Makes the file `path` and starts its bookkeeping: 0, or the errno why it could not be made.
  // `lockError` as AppendFile::create() gives it.
  [[nodiscard]] int start(const std::string& path, uint64_t capacity, const Notices& notices, int& lockError);
  // The lines handed in and not yet written or dropped: counted from before a line looks at
  // mClosing, so that close() sees it in one or the other.
  bool enter() noexcept;
  void leave() noexcept;
  // With mMutex held: writes `line` (composed) with the notices owed, or drops it.
  void appendLocked(std::string_view line);
  // With mMutex held: where the file ends, its lines and the crash lines.
  uint64_t end() const;
  // With mMutex held: whether `size` more bytes fit below the capacity less the reserve, and,
  // where the file system makes room, into the room short of the reserve; reads the file and the
  // size limit again and makes more room where they would not.
  enum class Fit { kFits, kNoRoom, kPastCapacity };
  Fit fitOf(uint64_t size);
  // The same from what the holder knows now, without reading or making anything.
  Fit fitNow(uint64_t size) const;
  // With mMutex held: reads the file's size and the size limit, and makes room for `size` bytes
  // and the reserve.
  void makeRoom(uint64_t size);
  // With mMutex held: tells the crash lines how many bytes they may take past `linesEnd`, where
  // this file's lines end once the line under way (if any) is in.
  void publishCrashRoom(uint64_t linesEnd);
  // With mMutex held: one write of `text` (whole lines); true when it went in whole. A piece is
  // cut back, or marked.
  bool writeLocked(std::string_view text);
  std::string owedNotices();
  // A line of a thread between crashLinesBegin() and crashLinesEnd(): see there.
  void appendCrashLine(std::string_view head, std::string_view message) noexcept;
  // Whether this process is a child that fork() made since the file was opened.
  bool forked() const noexcept;

  std::unique_ptr<AppendFile> mFile;
  std::mutex mMutex;
  // Set by start() with mMutex held while the file is closed (mClosing set, nothing in flight).
  uint32_t mForks = 0;  // forksSoFar() of the process that opened the file
  Notices mNotices;
  // Guarded by mMutex.
  bool mOpen = false;
  uint64_t mCapacity = 0;   // asked of create(), a byte short of the size limit at the open
  uint64_t mLimit = 0;      // the capacity, a byte short of the size limit last read
  uint64_t mSize = 0;       // the bytes of this file's lines (not the crash lines) at its end
  uint64_t mRoomEnd = 0;    // where the room on the disk ends
  uint64_t mRoomChunk = 0;  // how much room to make next
  bool mRoomNever = false;  // the file system makes no room
  bool mFull = false;       // the capacity was reached
  uint64_t mDroppedLines = 0;  // since the last write that went through
  std::string mOwedMark;    // the mark a kept piece still needs
  uint64_t mLinesEnd = 0;   // the lines' end mCrashRoom was last published from
  // Read by the crash lines, which take no lock.
  std::atomic<bool> mClosing{true};      // lines are dropped: closing, closed or never open
  std::atomic<uint32_t> mInFlight{0};    // lines handed in, not yet written or dropped
  // The bytes the crash lines may take, in all, past the end of this file's lines and the line
  // under way: up to the capacity, and to the room's end where the file system makes room (past
  // it a full disk would take a piece that the lines under way may follow). The holder stores it
  // before its last look at mCrashLines, a crash line counts itself there before it looks here:
  // of an ordinary line and a crash line, each sees the other's bytes or is seen.
  std::atomic<uint64_t> mCrashRoom{0};
  // The crash lines: their bytes (the bits of kCrashBytes), counted before their write, and
  // kCrashLineWriting for each line counted and not yet written, whose bytes the file's size does
  // not show yet (so the holder never takes them for a cut from outside).
  static constexpr uint64_t kCrashLineWriting = uint64_t{1} << 48;
  static constexpr uint64_t kCrashBytes = kCrashLineWriting - 1;
  std::atomic<uint64_t> mCrashLines{0};
  std::atomic<uint64_t> mCrashDropped{0};  // crash lines that did not go in whole
};

}  // namespace tl::platform
