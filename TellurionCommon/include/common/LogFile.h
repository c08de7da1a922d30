#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tl::platform {

class AppendFile;

// A log file: each line reaches the file by one write() on an O_APPEND descriptor before append()
// returns, so a line survives a crash of the process the moment it is logged, a truncation of the
// file from outside or a second writer of the same name only moves where the next line goes, and
// the file holds nothing but its lines.
//
// Every line of every log back end (TLLog, FBLog, WQF, the SDK's QENLog) passes here, so here is
// where no text can end a line or forge one: the file writes each line's text as
// appendLogLineText() lays it out (a line break inside a message continues on a line that starts
// with a tab; controls, the C1 controls, U+2028 and U+2029 escaped; invalid UTF-8 as U+FFFD) and
// ends the line itself.
//
// A line is whole, absent, or cut and marked so on its own line; never joined to another line.
// Each thread writes its own line straight away, with one write() on an O_APPEND descriptor and
// no lock: the kernel places a whole write whole and in order, so lines of several threads never
// interleave or tear, and the size budget is reserved with an atomic count. A write that a file
// takes only in part would leave a piece that the lines of the threads already writing follow,
// so a line goes that way only where no file can cut it: into room that the file made sure of on
// the disk beforehand (AppendFile::reserve, kept ahead of the lines; see mRoomEnd for what
// changes it). Everything else takes the file for one thread alone, once the writes under way are
// done: making more room, the lines after a write the file refused, the size limit; the thread
// lets the file go as soon as nothing is owed, and a line that only waited for it goes back to
// the lock-free way. Alone, a line the disk has no room for is refused, and a piece a disk took
// in part is taken back (the file cut to where the line began); a piece that cannot be taken
// back (an outside writer came after it) is ended by kCutMark. Refused lines are dropped and
// counted; the first write that goes through starts with the `linesDropped` notice. The file
// stops at `capacity`, or a byte short of the process's file size limit at the open: the line
// that would pass it is replaced by the `limitReached` notice where the notice fits, and every
// later line is dropped; close() may still write a last line into the room kept for the notices.
// A file size limit lowered while the file is open stops the lines where it stands, as a full
// disk does: they are dropped and counted, the notices' room kept below it, and they go on if the
// limit is raised again. No write ends the process by SIGXFSZ (AppendFile::append).
//
// A process that a signal kills (the crash handler's own signal, or a kill from outside) has its
// threads stopped by the kernel one after another: a write under way is cut at a page of the file
// while a thread not yet stopped may still write a line after the piece. Before its signal ends
// the process, the crash handler stops every file's lines (stopAllBeforeProcessEnd), so a crash
// leaves at most one write under way in each file, whose piece, if the kill cuts it, is the file's
// end. A kill from outside gives no such moment: it may leave a piece that a line follows.
//
// The file is always one that create() made, never one found at its name. While the file is
// open, the log clean-up sees it as in use. A child that fork() made without exec writes nothing
// into its parent's file and gives none of its room back: its lines and its close() (its exit
// handlers') are dropped, and only its copy of the descriptor is closed.
//
// Thread: any. close() may run while other threads append: lines handed in before it began are
// written, later ones dropped. create() while no other thread appends.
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
  // Lines stop this many bytes below the capacity: room for the notices and the last line.
  static constexpr uint64_t kNoticeRoom = 1024;
  // Ends a line that reached the file only in part.
  static constexpr std::string_view kCutMark = " [line cut]\n";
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
  // cannot be marked in use for the log clean-up, its first line says so (notMarkedInUse).
  [[nodiscard]] Made create(const NameAt& nameAt, uint64_t capacity, Notices notices);
  // Appends the line `head` + `message` (the file ends it); returns once its write is done. The
  // head is the writer's own fields, the message anyone's text: both are written as
  // appendLogLineText() lays them out. Dropped when no file is open. A line from a signal handler
  // that interrupted this thread inside append() (the crash handler's) is written at once by a
  // write of its own, whatever the other threads left the file in, wherever the capacity and the
  // file size limit leave it room; a piece of it that a full disk took is taken back where this
  // thread has the file alone, and marked otherwise.
  void append(std::string_view head, std::string_view message);
  // Drops the lines handed in from now on, waits for those handed in before (the writes under
  // way and the lines waiting for the file alone), writes `lastLine` (unless empty) as the file's
  // last line, even past the size limit within the room kept for it, and closes the file. False
  // (and the file stays open) when a line handed in is still not written after `drainLimit`: a
  // stuck file system must not hang the caller, so the object must then outlive that writer.
  bool close(std::chrono::milliseconds drainLimit, std::string_view lastLine = {});
  // Drops every later line of every file of this process, as after close(), and waits a moment
  // until each has at most one write under way (a line that passed its check before the stop):
  // a piece that the kill cuts from it is then the file's end, as nothing can follow it. For the
  // crash handler, once its own lines are written. Async-signal-safe.
  static void stopAllBeforeProcessEnd();

  // The calling thread logs the crash handler's lines from now until crashLinesEnd(): its
  // append()s go straight into the room kept at the file's end, by one write() each, with no
  // lock, no heap and no time-zone lock (a line longer than kCrashLineBytes is cut and marked).
  // One thread at a time (the crash handler lets one crash in). Async-signal-safe.
  static void crashLinesBegin() noexcept;
  static void crashLinesEnd() noexcept;
  // Whether the calling thread is between crashLinesBegin() and crashLinesEnd() (the logger's
  // front then formats its head without localtime_r and without the heap). Async-signal-safe.
  static bool inCrashLines() noexcept;
  // The longest crash line, its newline included.
  static constexpr std::size_t kCrashLineBytes = 2048;

 private:
  // Makes the file `path` and starts its bookkeeping: 0, or the errno why it could not be made.
  // `lockError` as AppendFile::create() gives it.
  [[nodiscard]] int start(const std::string& path, uint64_t capacity, const Notices& notices, int& lockError);
  // The line `line` with the file alone. `ownWrite`: what the line's own lock-free write returned,
  // when it was tried and the file did not take it whole.
  void appendAlone(const std::string& line, std::optional<long> ownWrite);
  // Whether a line of `size` bytes may go the lock-free way where the state is `state`.
  bool writesLockFree(uint64_t state, uint64_t size) const;
  // With mMutex held: keeps new writers out and waits for the writes under way.
  void takeFileAlone();
  // With the file alone or closing: the bytes the file took, without those of a writer that only
  // looked at the state before it goes on to wait or to drop its line.
  uint64_t bytesTaken() const;
  // With the file alone: makes sure of room on the disk for the next `size` bytes and the room
  // kept for the notices, and lets the lock-free path use the room.
  void makeRoom(uint64_t size);
  // With the file alone: after the file was cut back, which gives its room back to the disk.
  void roomTakenBack();
  // With the file alone: writes `text` (whole lines) whole or not at all, or, where the file
  // keeps a piece, ends the piece with the cut mark; true when it went in whole.
  bool writeUnit(std::string_view text);
  // With the file alone: what a write that the file took `written` of `piece` leaves behind.
  void settlePiece(std::string_view piece, long written);
  std::string owedNotices();
  // A line from a signal handler that interrupted this thread inside append(): see append().
  void writeFromInside(std::string_view head, std::string_view message);
  // What a write of writeFromInside() that the file took only in part leaves behind.
  void settleInside(std::string_view piece);
  // A line of a thread between crashLinesBegin() and crashLinesEnd(): see there.
  void appendCrashLine(std::string_view head, std::string_view message) noexcept;
  // Whether this process is a child that fork() made since the file was opened.
  bool forked() const;

  std::unique_ptr<AppendFile> mFile;
  // Set by start() while nobody appends: the capacity asked for, a byte short of the file size
  // limit of the open. A limit lowered later stops the lines where it stands (the rare path and
  // close() read it anew) without changing these.
  uint64_t mCapacity = 0;
  uint64_t mBudget = 0;    // the capacity less the notices' room
  uint32_t mForks = 0;     // set by start(): forksSoFar() of the process that opened the file
  Notices mNotices;
  // Bits 0-39: bytes the file took or that writes under way reserved; bits 40-59: writes under
  // way by the lock-free path; then the flags below. One word, so that a writer learns with one
  // atomic step whether it may write and reserves its bytes.
  std::atomic<uint64_t> mState;
  // Lines handed in that are bound for the rare path; close() waits for them too.
  std::atomic<uint32_t> mAloneWaiting{0};
  // Bytes (as counted in mState) up to which a line may go the lock-free way: the budget and the
  // room made sure of on the disk. Changed with the file alone.
  std::atomic<uint64_t> mLockFreeEnd{0};
  // Lines of a signal handler that could not be written; counted into mDroppedLines.
  std::atomic<uint64_t> mDroppedInside{0};
  std::mutex mMutex;               // held by the thread that has the file alone
  // The room on the disk past the file's end (AppendFile::reserve), counted as mState counts
  // bytes. What changes it, and what each does:
  //   - open: a first room, small (what a program's start logs);
  //   - a line that the room cannot hold: more room, twice as much as the last time up to 4 MiB;
  //     where room is refused for any reason but a full disk or quota (bindfs, NFS, a seccomp
  //     filter's EPERM, EIO, EINVAL), mRoomNever, and every line goes with the file alone by
  //     one write();
  //   - a take-back (a line the disk took in part is cut away): the cut frees all the room past
  //     the file's end, so the room is made again from there (mRoomLost when a signal handler's
  //     line was taken back);
  //   - the file size limit: the capacity and the room stop a byte short of it, so no write
  //     starts at the limit; a limit lowered later is read anew with the file alone (a lock-free
  //     line it refuses brings the next one there), which moves mLockFreeEnd below it;
  //   - a signal handler's line: its bytes are counted before its write, so no other line trusts
  //     them as room; past the room it takes blocks of the disk as any write does;
  //   - fork: the child's copy is never used, nor given back;
  //   - a crash or a kill: the room stays with the file until the next log clean-up gives it back
  //     (AppendFile::releaseAbandonedRoom);
  //   - close: the closing line goes into the room kept for it; the rest is given back.
  // The lock-free path writes up to mLockFreeEnd, kNoticeRoom short of the room's end.
  uint64_t mRoomEnd = 0;           // guarded by mMutex; where the room on the disk ends
  uint64_t mRoomChunk = 0;         // guarded by mMutex; how much room to make next
  bool mRoomNever = false;         // guarded by mMutex; the file system makes no room
  std::atomic<bool> mRoomLost{false};
  uint64_t mDroppedLines = 0;      // guarded by mMutex; since the last write that went through
  std::string mOwedMark;           // guarded by mMutex; the mark a kept piece still needs
};

}  // namespace tl::platform
