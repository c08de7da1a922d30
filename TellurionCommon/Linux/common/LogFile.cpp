#include "LogFile.h"

#include "AppendFile.h"
#include "LogLineText.h"
#include "ThreadReentry.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>

namespace tl::platform {

namespace {
// The bytes lines may fill in a file of `capacity`: the rest is the notices' room.
uint64_t budgetOf(uint64_t capacity) { return capacity > LogFile::kNoticeRoom ? capacity - LogFile::kNoticeRoom : 0; }

// mState's layout.
constexpr uint64_t kBytesMask = (uint64_t{1} << 40) - 1;  // 1 TiB: far past any capacity
constexpr uint64_t kOneWriter = uint64_t{1} << 40;
constexpr uint64_t kWritersMask = ((uint64_t{1} << 20) - 1) << 40;
constexpr uint64_t kAlone = uint64_t{1} << 60;    // lines go through the rare path
constexpr uint64_t kClosing = uint64_t{1} << 61;  // lines are dropped: closing, closed or never open
constexpr uint64_t kFull = uint64_t{1} << 62;     // the size limit was reached

uint64_t writersOf(uint64_t state) { return (state & kWritersMask) >> 40; }

// Waits until `state` counts no writer, and returns it then. The writes under way are a write()
// each: a short wait, as for the file's own lock in the kernel.
uint64_t stateWithoutWriters(const std::atomic<uint64_t>& state) {
  for (int round = 0;; ++round) {
    const uint64_t seen = state.load(std::memory_order_acquire);
    if (writersOf(seen) == 0) return seen;
    if (round < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

// Set while this thread is inside append(). A line appended while it is set comes from a signal
// handler (the crash handler's lines) that interrupted this thread in the middle of a line, maybe
// holding the file alone or being the write the others wait for: it must not wait for itself.
thread_local bool tInAppend = false;
// The file this thread has alone, if any. A file of its own: a signal handler's line for another
// file (the crash handler's log, interrupting a line of the SDK's) has that file no more alone
// than any other thread has.
thread_local const LogFile* tHoldsFile = nullptr;
// The file whose line this thread writes the lock-free way (counted in its mState and trusting
// its room), if any.
thread_local const LogFile* tWritesLockFree = nullptr;

// The line buffer of the calling thread, kept between lines. A line appended while the thread is
// being torn down (from another thread-local destructor) uses a buffer of its own.
thread_local bool tLineGone = false;
struct ThreadLine {
  std::string text;
  ~ThreadLine() { tLineGone = true; }
};
// A thread keeps at most this much of a buffer that once held a huge line.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;
// Room made sure of on the disk at a time: first what a program's start logs, so that a short log
// costs the disk no more blocks than its lines fill, then twice as much at each time up to the
// largest, so that a file that grows fast makes room rarely (each time holds the writers up), and
// little for a disk to hold past the file's end (given back when it closes or, after a crash, by
// the next log clean-up).
constexpr uint64_t kFirstRoomChunk = 16 * 1024;
constexpr uint64_t kLargestRoomChunk = 4 * 1024 * 1024;
// How long a signal handler's line waits for room that another thread makes; the crash handler's
// watchdog allows its callbacks some seconds.
constexpr std::chrono::milliseconds kInsideWait{200};

// The most a file may hold so that no write starts at the process's file size limit (a write
// there fails, and would raise SIGXFSZ were it not held), a byte short of it; `capacity` when
// there is no limit. The limit is the process's to change at any time (setrlimit, prlimit from
// outside), so the rare path and close() read it anew.
uint64_t belowFileSizeLimit(uint64_t capacity) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return capacity;
  return std::min<uint64_t>(capacity, limit.rlim_cur > 0 ? limit.rlim_cur - 1 : 0);
}

// One line as the file holds it: `head` and `message` laid out by appendLogLineText, then the
// newline that ends it.
void composeLine(std::string& out, std::string_view head, std::string_view message) {
  out.clear();
  tl::appendLogLineText(out, head);
  tl::appendLogLineText(out, message);
  out.push_back('\n');
}

std::string composedLine(std::string_view text) {
  std::string line;
  if (!text.empty()) composeLine(line, text, {});
  return line;
}

// The mark that ends a piece of a line: on the piece's own line, after a tab when the piece ends
// with a line break of its message.
std::string cutMarkAfter(std::string_view piece) {
  std::string mark;
  if (!piece.empty() && piece.back() == '\n') mark.push_back('\t');
  mark.append(LogFile::kCutMark);
  return mark;
}

// Counts the children that fork() made, in the child: a child's copy of a log is its parent's
// file, written and given back by the parent alone.
std::atomic<uint32_t> gForks{0};
void countForkInChild() { gForks.fetch_add(1, std::memory_order_relaxed); }
uint32_t forksSoFar() {
  static const bool registered = ::pthread_atfork(nullptr, nullptr, &countForkInChild) == 0;
  (void)registered;
  return gForks.load(std::memory_order_relaxed);
}

// The files of this process, for stopAllBeforeProcessEnd(): each is listed from its construction
// to its destruction, which waits until no stop looks at the list. A file past the list's size
// goes unlisted; a process has a handful.
std::array<std::atomic<LogFile*>, 32> gFiles{};
std::atomic<int> gStops{0};
// How long a stop waits for the writes under way: a write() each, but a writer that passed its
// check may wait for the CPU on a busy machine.
constexpr std::chrono::milliseconds kStopWait{500};

// The thread between crashLinesBegin() and crashLinesEnd(), 0 when none: a process-wide word
// rather than a thread-local, whose first use in a loaded library may allocate.
std::atomic<pthread_t> gCrashLinesThread{0};

// Lays out the line `head` + `message` as composeLine() does into `out` of `capacity` bytes,
// without the heap: a line too long for it is cut and ends with the cut mark. Returns its size.
std::size_t layOutCrashLine(char* out, std::size_t capacity, std::string_view head, std::string_view message) {
  // Room for the mark, after a tab when the cut comes after a line break of the message.
  const std::size_t room = capacity - LogFile::kCutMark.size() - 1;
  std::size_t used = 0;
  const auto put = [&](const char* data, std::size_t size) {
    std::memcpy(out + used, data, size);
    used += size;
  };
  bool cut = tl::writeLogText(head, tl::LogTextForm::kLineBody, room, put) < head.size();
  if (!cut) cut = tl::writeLogText(message, tl::LogTextForm::kLineBody, room - used, put) < message.size();
  if (!cut) {
    out[used++] = '\n';
    return used;
  }
  if (used > 0 && out[used - 1] == '\n') out[used++] = '\t';
  put(LogFile::kCutMark.data(), LogFile::kCutMark.size());
  return used;
}

// Marks this thread as having `file` alone for its scope.
class HoldingFile {
 public:
  explicit HoldingFile(const LogFile* file) { tHoldsFile = file; }
  ~HoldingFile() { tHoldsFile = nullptr; }
  HoldingFile(const HoldingFile&) = delete;
  HoldingFile& operator=(const HoldingFile&) = delete;
};
}  // namespace

LogFile::LogFile() : mFile(std::make_unique<AppendFile>()), mState(kClosing) {
  for (std::atomic<LogFile*>& listed : gFiles) {
    LogFile* none = nullptr;
    if (listed.compare_exchange_strong(none, this)) break;
  }
}

LogFile::~LogFile() {
  (void)close(std::chrono::milliseconds(0));
  for (std::atomic<LogFile*>& listed : gFiles) {
    LogFile* self = this;
    if (listed.compare_exchange_strong(self, nullptr)) break;
  }
  // Sequentially consistent with the stop's count and its reading of the list: a stop that may
  // have read this file before it left the list is seen here, and waited for.
  while (gStops.load() != 0) std::this_thread::yield();
}

void LogFile::stopAllBeforeProcessEnd() {
  gStops.fetch_add(1);
  for (std::atomic<LogFile*>& listed : gFiles) {
    if (LogFile* file = listed.load()) file->mState.fetch_or(kClosing, std::memory_order_acq_rel);
  }
  // One write left cannot be followed by another: later lines are dropped now, a line waiting for
  // the file alone waits for it, and the rare path writes only once the lock-free writes are done.
  // A line this thread was writing when its signal came may stay counted: its write never comes.
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  for (std::atomic<LogFile*>& listed : gFiles) {
    LogFile* file = listed.load();
    while (file != nullptr && writersOf(file->mState.load(std::memory_order_acquire)) > 1 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  gStops.fetch_sub(1);
}

std::string LogFile::lineText(std::string_view head, std::string_view message) {
  std::string line;
  composeLine(line, head, message);
  return line;
}

LogFile::Made LogFile::create(const NameAt& nameAt, uint64_t capacity, Notices notices) {
  Made made;
  int lockError = 0;
  for (uint32_t step = 0; step < kNameAttempts; ++step) {
    std::string path = nameAt(step);
    made.error = start(path, capacity, notices, lockError);
    if (made.error == 0) {
      made.path = std::move(path);
      break;
    }
    if (made.error != EEXIST) break;
  }
  // Unmarked, the file looks like any old log to the clean-up of the next program that starts.
  if (!made.path.empty() && lockError != 0 && mNotices.notMarkedInUse) append(mNotices.notMarkedInUse(lockError), {});
  return made;
}

int LogFile::start(const std::string& path, uint64_t capacity, const Notices& notices, int& lockError) {
  std::lock_guard<std::mutex> lock(mMutex);
  mState.store(kClosing, std::memory_order_relaxed);  // nobody appends: the count starts afresh
  mDroppedLines = 0;
  mDroppedInside.store(0, std::memory_order_relaxed);
  mOwedMark.clear();
  mRoomEnd = 0;
  mRoomChunk = kFirstRoomChunk;
  mRoomNever = false;
  mRoomLost.store(false, std::memory_order_relaxed);
  mCapacity = belowFileSizeLimit(std::min(capacity, kBytesMask));
  mBudget = budgetOf(mCapacity);
  mNotices = notices;
  mForks = forksSoFar();
  const int error = mFile->create(path, lockError);
  mLockFreeEnd.store(0, std::memory_order_relaxed);
  if (error == 0) makeRoom(0);
  // Release: a writer that sees the file open sees its descriptor and bookkeeping.
  mState.store(error == 0 ? 0 : kClosing, std::memory_order_release);
  return error;
}

void LogFile::crashLinesBegin() noexcept { gCrashLinesThread.store(::pthread_self(), std::memory_order_seq_cst); }

void LogFile::crashLinesEnd() noexcept { gCrashLinesThread.store(0, std::memory_order_seq_cst); }

bool LogFile::inCrashLines() noexcept {
  const pthread_t crashing = gCrashLinesThread.load(std::memory_order_seq_cst);
  return crashing != 0 && ::pthread_equal(crashing, ::pthread_self()) != 0;
}

void LogFile::appendCrashLine(std::string_view head, std::string_view message) noexcept {
  if (forked()) return;
  char line[kCrashLineBytes];
  const std::size_t size = layOutCrashLine(line, sizeof line, head, message);
  mState.fetch_add(kOneWriter, std::memory_order_acquire);
  const uint64_t seen = mState.fetch_add(size, std::memory_order_acquire);
  long taken = -1;
  if ((seen & kClosing) == 0 && (seen & kBytesMask) + size <= belowFileSizeLimit(mCapacity)) {
    taken = mFile->append(line, size);
  }
  if (taken != static_cast<long>(size)) {
    mState.fetch_sub(size, std::memory_order_relaxed);
    if ((seen & kClosing) == 0) mDroppedInside.fetch_add(1, std::memory_order_relaxed);
  }
  mState.fetch_sub(kOneWriter, std::memory_order_release);
}

void LogFile::append(std::string_view head, std::string_view message) {
  if (inCrashLines()) {
    appendCrashLine(head, message);
    return;
  }
  const ThreadReentry entry(tInAppend);
  if (entry.reentered()) {
    writeFromInside(head, message);
    return;
  }
  // Relaxed: a stale view only sends the line on to the step below, which decides.
  if ((mState.load(std::memory_order_relaxed) & (kClosing | kFull)) != 0 || forked()) return;
  thread_local ThreadLine threadLine;
  std::string ownLine;
  std::string& line = tLineGone ? ownLine : threadLine.text;
  composeLine(line, head, message);
  const uint64_t size = line.size();
  // Acquire: pairs with start()'s release and with the rare path's release of the file.
  const uint64_t seen = mState.fetch_add(kOneWriter + size, std::memory_order_acquire);
  if ((seen & (kClosing | kFull)) != 0) {
    mState.fetch_sub(kOneWriter + size, std::memory_order_relaxed);
    return;
  }
  std::optional<long> ownWrite;
  if (writesLockFree(seen, size)) {
    tWritesLockFree = this;
    const long written = mFile->append(line.data(), line.size());
    tWritesLockFree = nullptr;
    if (written == static_cast<long>(size)) {
      // Release: close() and the rare path, once they see no writer, see this write done.
      mState.fetch_sub(kOneWriter, std::memory_order_release);
      if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
      return;
    }
    ownWrite = written;
  }
  // Counted as bound for the rare path before it stops being a writer: close() looks at the
  // writers first, so it sees the line in one count or the other. Its reservation is given back:
  // the rare path counts what the file really took.
  mAloneWaiting.fetch_add(1, std::memory_order_relaxed);
  mState.fetch_sub(kOneWriter + size, std::memory_order_release);
  appendAlone(line, ownWrite);
}

bool LogFile::writesLockFree(uint64_t state, uint64_t size) const {
  // Acquire on the end: the room behind it was made before it was published.
  return (state & (kAlone | kClosing | kFull)) == 0 &&
         (state & kBytesMask) + size <= mLockFreeEnd.load(std::memory_order_acquire);
}

void LogFile::appendAlone(const std::string& line, std::optional<long> ownWrite) {
  const uint64_t size = line.size();
  std::unique_lock<std::mutex> lock(mMutex);
  // A line that only waited for the file goes back to the lock-free path once the file is let go
  // with room for it; a closing file's lines stay here, where close() waits for them.
  while (!ownWrite.has_value() && writesLockFree(mState.load(std::memory_order_acquire), size)) {
    lock.unlock();
    const uint64_t seen = mState.fetch_add(kOneWriter + size, std::memory_order_acquire);
    if (writesLockFree(seen, size)) {
      // A writer now, counted as such before it stops waiting: close() sees it in one count or the
      // other.
      mAloneWaiting.fetch_sub(1, std::memory_order_release);
      tWritesLockFree = this;
      const long written = mFile->append(line.data(), line.size());
      tWritesLockFree = nullptr;
      if (written == static_cast<long>(size)) {
        mState.fetch_sub(kOneWriter, std::memory_order_release);
        return;
      }
      mAloneWaiting.fetch_add(1, std::memory_order_relaxed);
      ownWrite = written;
    }
    mState.fetch_sub(kOneWriter + size, std::memory_order_release);
    lock.lock();
  }
  takeFileAlone();
  {
    const HoldingFile holding(this);
    if (ownWrite.has_value()) {
      // The line's own write was refused, or taken in part where no cut was expected (the file
      // changed from outside, a lower file size limit): dropped, and counted.
      settlePiece(line, *ownWrite);
      ++mDroppedLines;
    } else if ((mState.load(std::memory_order_relaxed) & kFull) == 0) {
      const uint64_t bytes = bytesTaken();
      std::string notices = owedNotices();
      const uint64_t end = bytes + notices.size() + line.size();
      if (end > mBudget) {
        // The line that would pass the budget gives way to the notice, written where it fits;
        // every later line is dropped.
        if (mNotices.limitReached) notices += composedLine(mNotices.limitReached(mCapacity));
        mState.fetch_or(kFull, std::memory_order_relaxed);
        mLockFreeEnd.store(0, std::memory_order_relaxed);
        if (bytes + notices.size() <= belowFileSizeLimit(mCapacity)) (void)writeUnit(notices);
      } else if (end > budgetOf(belowFileSizeLimit(mCapacity))) {
        // A file size limit lowered since the open stops the lines as a full disk does: dropped
        // and counted, the notices' room kept, and the lines go on if it is raised again.
        ++mDroppedLines;
      } else {
        makeRoom(notices.size() + line.size());
        // Where the disk keeps room, a line that it has none for is refused rather than let into
        // the room kept for the notices and the closing line: the disk is full.
        const bool refused = !mRoomNever && bytes + notices.size() + line.size() + kNoticeRoom > mRoomEnd;
        if (refused || !writeUnit(notices + line)) ++mDroppedLines;
      }
    }
    if (mRoomLost.exchange(false, std::memory_order_relaxed)) roomTakenBack();
  }
  mAloneWaiting.fetch_sub(1, std::memory_order_acq_rel);
  // The file is let go as soon as nothing is owed; else the next line writes the notice or the
  // mark first.
  if (mDroppedLines == 0 && mOwedMark.empty()) mState.fetch_and(~kAlone, std::memory_order_release);
}

void LogFile::takeFileAlone() {
  mState.fetch_or(kAlone, std::memory_order_acq_rel);
  (void)stateWithoutWriters(mState);
}

uint64_t LogFile::bytesTaken() const {
  // A writer counted while the file is alone or closing only looks: it sees the flag and takes
  // its line's bytes back at once. A reading that counts no writer holds the file's bytes alone.
  return stateWithoutWriters(mState) & kBytesMask;
}

void LogFile::makeRoom(uint64_t size) {
  if (mRoomNever) return;
  const uint64_t bytes = bytesTaken();
  // The lines leave the room's last kNoticeRoom bytes to the notices and the closing line.
  const uint64_t needed = size + kNoticeRoom;
  if (bytes + needed > mRoomEnd) {
    // The file's end is where the count stands: the writes under way are done.
    const uint64_t capacity = belowFileSizeLimit(mCapacity);
    const uint64_t most = capacity - std::min(bytes, capacity);
    AppendFile::Room room = mFile->reserve(std::min(std::max(mRoomChunk, needed), most));
    // A disk nearly full may still hold what this line needs.
    if (room.bytes == 0 && !room.never && mRoomChunk > needed) room = mFile->reserve(std::min(needed, most));
    mRoomNever = room.never;
    mRoomEnd = std::max(mRoomEnd, bytes + room.bytes);
    if (room.bytes > 0) mRoomChunk = std::min(2 * mRoomChunk, kLargestRoomChunk);
  }
  // Release: a writer that sees the new end writes into room that exists.
  mLockFreeEnd.store(std::min(budgetOf(belowFileSizeLimit(mCapacity)), mRoomEnd - std::min(mRoomEnd, kNoticeRoom)),
                     std::memory_order_release);
}

void LogFile::roomTakenBack() {
  // Cutting the file freed all its room past the new end: the room is made again from there.
  mRoomEnd = std::min(mRoomEnd, bytesTaken());
  mLockFreeEnd.store(0, std::memory_order_relaxed);
  makeRoom(0);
}

std::string LogFile::owedNotices() {
  mDroppedLines += mDroppedInside.exchange(0, std::memory_order_relaxed);
  std::string out = mOwedMark;
  if (mDroppedLines > 0 && mNotices.linesDropped) out += composedLine(mNotices.linesDropped(mDroppedLines));
  return out;
}

bool LogFile::writeUnit(std::string_view text) {
  if (text.empty()) return true;
  const long written = mFile->append(text.data(), text.size());
  if (written != static_cast<long>(text.size())) {
    settlePiece(text, written);
    return false;
  }
  mState.fetch_add(text.size(), std::memory_order_relaxed);
  mDroppedLines = 0;
  mOwedMark.clear();
  return true;
}

void LogFile::settlePiece(std::string_view piece, long written) {
  if (written <= 0) return;
  const auto taken = static_cast<std::size_t>(written);
  // Lowered before a cut gives the room past the file's end away: a signal handler's line trusts
  // it while this thread has the file alone. Made again by the next line that needs it.
  mLockFreeEnd.store(0, std::memory_order_seq_cst);
  // The file ends with the piece unless someone outside this process wrote after it.
  if (mFile->takeBack(piece.data(), taken)) {
    roomTakenBack();
    return;
  }
  mState.fetch_add(taken, std::memory_order_relaxed);
  // Kept (an outside writer after it): the mark ends its line before another
  // line of this process can follow.
  const std::string mark = cutMarkAfter(piece.substr(0, taken));
  mOwedMark.clear();
  if (mFile->append(mark.data(), mark.size()) == static_cast<long>(mark.size())) {
    mState.fetch_add(mark.size(), std::memory_order_relaxed);
  } else {
    mOwedMark = mark;
  }
}

bool LogFile::forked() const { return gForks.load(std::memory_order_relaxed) != mForks; }

void LogFile::writeFromInside(std::string_view head, std::string_view message) {
  if (forked()) return;
  std::string line;
  composeLine(line, head, message);
  const uint64_t size = line.size();
  // Counted as a writer, so that close() never closes the descriptor under it; the interrupted
  // line of this thread is counted already, so the file cannot close in between anyway.
  mState.fetch_add(kOneWriter, std::memory_order_acquire);
  // At a crash these lines are the only record, and this thread may hold up the others (it may
  // have the file alone, or be a write they wait for): it never waits for them. Where this thread
  // has the file alone, nobody else writes and the line goes in within the capacity. Else it goes
  // into the room, the notices' room too (a line cut there cannot be taken back while others
  // write, and a line past the room would use up room that lines already counted trust); the room
  // a thread is making, or the bytes of lines that only tried the lock-free way, are awaited for
  // a moment. Past that moment every write under way of the other threads is long done, and
  // nobody else starts one (the room is used up, or the file is taken by a thread that waits for
  // this one): the line goes in within the capacity, unless the line it interrupted is a
  // lock-free one whose write may still be to come, into the room the handler's line would use.
  const auto deadline = std::chrono::steady_clock::now() + kInsideWait;
  long taken = 0;
  bool counted = false;  // the line's bytes are in mState
  for (bool late = false;; late = std::chrono::steady_clock::now() >= deadline) {
    const uint64_t capacity = belowFileSizeLimit(mCapacity);
    const uint64_t end =
        tHoldsFile == this || (late && tWritesLockFree != this)
            ? capacity
            : std::min(capacity, mLockFreeEnd.load(std::memory_order_acquire) + kNoticeRoom);
    const uint64_t state = mState.load(std::memory_order_acquire);
    if ((state & (kClosing | kFull)) != 0) break;
    if ((state & kBytesMask) + size <= end) {
      const uint64_t seen = mState.fetch_add(size, std::memory_order_acquire);
      if ((seen & (kClosing | kFull)) == 0 && (seen & kBytesMask) + size <= end) {
        counted = true;
        taken = std::max(0L, mFile->append(line.data(), line.size()));
        break;
      }
      mState.fetch_sub(size, std::memory_order_relaxed);
    }
    if (late) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (taken != static_cast<long>(size)) {
    if ((mState.load(std::memory_order_relaxed) & kClosing) == 0) mDroppedInside.fetch_add(1, std::memory_order_relaxed);
    if (counted) mState.fetch_sub(size, std::memory_order_relaxed);
    if (taken > 0) settleInside(std::string_view(line).substr(0, static_cast<std::size_t>(taken)));
  }
  mState.fetch_sub(kOneWriter, std::memory_order_release);
}

void LogFile::settleInside(std::string_view piece) {
  if (tHoldsFile == this) {
    // Nobody else writes: the piece is the file's end. The thread this interrupted has the file
    // alone and makes the room again before it lets go of the file.
    if (mFile->takeBack(piece.data(), piece.size())) {
      mRoomLost.store(true, std::memory_order_relaxed);
      return;
    }
  }
  // The piece cannot be taken back while others may write after it: its mark ends it at once.
  const std::string mark = cutMarkAfter(piece);
  const long marked = mFile->append(mark.data(), mark.size());
  mState.fetch_add(piece.size() + (marked == static_cast<long>(mark.size()) ? mark.size() : 0),
                   std::memory_order_relaxed);
}

bool LogFile::close(std::chrono::milliseconds drainLimit, std::string_view lastLine) {
  if (forked()) {
    // A child that fork() made without exec (and that calls exit()) holds a copy of its parent's
    // descriptor and of its bookkeeping: it writes nothing and gives back none of the parent's
    // room; only its copy of the descriptor goes (the in-use lock stays with the parent's).
    mState.fetch_or(kClosing, std::memory_order_relaxed);
    mFile->close();
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + drainLimit;
  const uint64_t before = mState.fetch_or(kClosing, std::memory_order_acq_rel);
  // The writers first: a line leaving them for the rare path is counted there before it leaves.
  for (int round = 0; writersOf(mState.load(std::memory_order_acquire)) != 0 ||
                      mAloneWaiting.load(std::memory_order_acquire) != 0;
       ++round) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (round < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The lock is tried rather than waited for with a timeout, since ThreadSanitizer's runtime here
  // does not see timed locks; the last rare line is about to let go of it.
  std::unique_lock<std::mutex> lock(mMutex, std::try_to_lock);
  while (!lock.owns_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
    lock.try_lock();
  }
  if ((before & kClosing) == 0) {
    const HoldingFile holding(this);
    if (!lastLine.empty()) {
      // The closing line may use the room kept for the notices, never more than the capacity.
      const std::string notices = owedNotices();
      const std::string line = composedLine(lastLine);
      const uint64_t bytes = bytesTaken();
      if (bytes + notices.size() + line.size() <= belowFileSizeLimit(mCapacity)) (void)writeUnit(notices + line);
    }
    mFile->releaseReserve();
  }
  mFile->close();
  return true;
}

}  // namespace tl::platform
