#include "LogFile.h"

#include "AppendFile.h"
#include "LogLineText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>

namespace tl::platform {

namespace {
// The bytes lines may fill in a file of `capacity`: the rest is the reserve.
uint64_t budgetOf(uint64_t capacity) { return capacity > LogFile::kNoticeRoom ? capacity - LogFile::kNoticeRoom : 0; }

// Room made on the disk at a time: first what a program's start logs, so that a short log costs
// the disk no more blocks than its lines fill, then twice as much each time up to the largest,
// so that a file that grows fast makes room rarely, and a process that dies leaves little past
// the file's end.
constexpr uint64_t kFirstRoomChunk = 16 * 1024;
constexpr uint64_t kLargestRoomChunk = 4 * 1024 * 1024;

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

// The line buffer of the calling thread, kept between lines. A line appended while the thread is
// being torn down (from another thread-local destructor) uses a buffer of its own.
thread_local bool tLineGone = false;
struct ThreadLine {
  std::string text;
  ~ThreadLine() { tLineGone = true; }
};
// A thread keeps at most this much of a buffer that once held a huge line.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

// The mark that ends a piece of a line: on the piece's own line, after a tab when the piece ends
// with a line break of its message. `out` holds at least kCutMark.size() + 1 bytes.
std::size_t cutMarkAfter(std::string_view piece, char* out) {
  std::size_t size = 0;
  if (!piece.empty() && piece.back() == '\n') out[size++] = '\t';
  std::memcpy(out + size, LogFile::kCutMark.data(), LogFile::kCutMark.size());
  return size + LogFile::kCutMark.size();
}

// Counts the children that fork() made, in the child: a child's copy of a log is its parent's
// file, written by the parent alone.
std::atomic<uint32_t> gForks{0};
void countForkInChild() { gForks.fetch_add(1, std::memory_order_relaxed); }
uint32_t forksSoFar() {
  static const bool registered = ::pthread_atfork(nullptr, nullptr, &countForkInChild) == 0;
  (void)registered;
  return gForks.load(std::memory_order_relaxed);
}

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
    if (size == 0) return;  // an empty text's data may be null
    std::memcpy(out + used, data, size);
    used += size;
  };
  bool cut = tl::writeLogText(head, tl::LogTextForm::kLineBody, room, put) < head.size();
  if (!cut) cut = tl::writeLogText(message, tl::LogTextForm::kLineBody, room - used, put) < message.size();
  if (!cut) {
    out[used++] = '\n';
    return used;
  }
  return used + cutMarkAfter(std::string_view(out, used), out + used);
}
}  // namespace

uint64_t belowFileSizeLimit(uint64_t capacity) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return capacity;
  return std::min<uint64_t>(capacity, limit.rlim_cur > 0 ? limit.rlim_cur - 1 : 0);
}

LogFile::LogFile() : mFile(std::make_unique<AppendFile>()) {}

LogFile::~LogFile() { (void)close(std::chrono::milliseconds(0)); }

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
  mNotices = notices;
  mForks = forksSoFar();
  mCapacity = belowFileSizeLimit(capacity);
  mLimit = mCapacity;
  mSize = 0;
  mRoomEnd = 0;
  mRoomChunk = kFirstRoomChunk;
  mRoomNever = false;
  mFull = false;
  mDroppedLines = 0;
  mOwedMark.clear();
  mCrashLines.store(0, std::memory_order_relaxed);
  mCrashDropped.store(0, std::memory_order_relaxed);
  const int error = mFile->create(path, lockError);
  mOpen = error == 0;
  if (mOpen) makeRoom(0);
  // Release: a line that sees the file open sees its descriptor and bookkeeping.
  mClosing.store(!mOpen, std::memory_order_seq_cst);
  return error;
}

bool LogFile::enter() noexcept {
  mInFlight.fetch_add(1, std::memory_order_seq_cst);
  if (!mClosing.load(std::memory_order_seq_cst)) return true;
  leave();
  return false;
}

void LogFile::leave() noexcept { mInFlight.fetch_sub(1, std::memory_order_release); }

bool LogFile::forked() const noexcept { return gForks.load(std::memory_order_relaxed) != mForks; }

void LogFile::append(std::string_view head, std::string_view message) {
  if (inCrashLines()) {
    appendCrashLine(head, message);
    return;
  }
  if (!enter()) return;
  if (!forked()) {
    thread_local ThreadLine threadLine;
    std::string ownLine;
    std::string& line = tLineGone ? ownLine : threadLine.text;
    // Laid out before the lock: the lock is held for the write alone.
    composeLine(line, head, message);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mOpen) appendLocked(line);
    }
    if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
  }
  leave();
}

uint64_t LogFile::end() const { return mSize + (mCrashLines.load(std::memory_order_seq_cst) & kCrashBytes); }

void LogFile::appendLocked(std::string_view line) {
  if (mFull) return;
  const std::string notices = owedNotices();
  const uint64_t size = notices.size() + line.size();
  uint64_t published = mSize;
  // Where the line will end is published before its last look at the crash lines' bytes: a
  // crash line that this look misses sees the line.
  const auto publish = [&](uint64_t bytes) {
    published = mSize + bytes;
    publishCrashRoom(published);
  };
  Fit fit = fitOf(size);
  if (fit == Fit::kFits) {
    publish(size);
    fit = fitNow(size);
  }
  switch (fit) {
    case Fit::kFits:
      if (notices.empty()) {
        if (!writeLocked(line)) ++mDroppedLines;
      } else if (!writeLocked(notices + std::string(line))) {
        ++mDroppedLines;
      }
      break;
    case Fit::kNoRoom:
      ++mDroppedLines;
      break;
    case Fit::kPastCapacity: {
      // The line that would pass the capacity gives way to the notice, written where it fits;
      // every later line is dropped.
      std::string last = notices;
      if (mNotices.limitReached) last += composedLine(mNotices.limitReached(mCapacity));
      mFull = true;
      publish(last.size());
      if (end() + last.size() <= mLimit) (void)writeLocked(last);
      break;
    }
  }
  // A line that went in whole ends where it was published to.
  if (mSize != published) publishCrashRoom(mSize);
}

LogFile::Fit LogFile::fitNow(uint64_t size) const {
  if (end() + size > budgetOf(mCapacity)) return Fit::kPastCapacity;
  if (end() + size > budgetOf(mLimit)) return Fit::kNoRoom;
  return !mRoomNever && end() + size + kNoticeRoom > mRoomEnd ? Fit::kNoRoom : Fit::kFits;
}

LogFile::Fit LogFile::fitOf(uint64_t size) {
  Fit now = fitNow(size);
  if (now == Fit::kFits && mRoomNever) {
    // No room to make, and so no moment to read the size limit at but the line's own.
    mLimit = belowFileSizeLimit(mCapacity);
    publishCrashRoom(mSize);
    now = fitNow(size);
  }
  if (now != Fit::kFits) {
    makeRoom(size);
    now = fitNow(size);
  }
  return now;
}

void LogFile::makeRoom(uint64_t size) {
  mLimit = belowFileSizeLimit(mCapacity);
  const uint64_t needed = size + kNoticeRoom;
  // The crash lines counted around the look at the file's size: where none was under way and
  // none came meanwhile, the file holds exactly their bytes besides this file's lines.
  const uint64_t crash = mCrashLines.load(std::memory_order_seq_cst);
  AppendFile::Room room = mFile->reserve(mRoomNever ? 0 : std::max(mRoomChunk, needed), mLimit);
  // A disk nearly full may still hold what this line needs.
  if (room.bytes == 0 && !room.never && !mRoomNever && mRoomChunk > needed) {
    room = mFile->reserve(needed, mLimit);
  }
  const bool crashKnown = crash < kCrashLineWriting && mCrashLines.load(std::memory_order_seq_cst) == crash;
  if (room.sized) {
    // The file's real size: a cut from outside shows here, and with it the room it freed. A crash
    // line counted and not yet written is not in that size: then only this file's own lines are
    // sure to be there, and they stay counted as they are.
    if (crashKnown) {
      if (room.size < mSize + crash) mRoomEnd = room.size;
      mSize = room.size > crash ? room.size - crash : 0;
    } else if (room.size < mSize) {
      mRoomEnd = room.size;
      mSize = room.size;
    }
    mRoomEnd = std::max(mRoomEnd, room.size + room.bytes);
    if (room.bytes > 0) mRoomChunk = std::min(2 * mRoomChunk, kLargestRoomChunk);
  }
  mRoomNever = mRoomNever || room.never;
  publishCrashRoom(mSize);
}

void LogFile::publishCrashRoom(uint64_t linesEnd) {
  mLinesEnd = linesEnd;
  const uint64_t crashEnd = mRoomNever ? mLimit : std::min(mLimit, mRoomEnd);
  mCrashRoom.store(crashEnd > linesEnd ? crashEnd - linesEnd : 0, std::memory_order_seq_cst);
}

std::string LogFile::owedNotices() {
  mDroppedLines += mCrashDropped.exchange(0, std::memory_order_relaxed);
  if (mOwedMark.empty() && mDroppedLines == 0) return {};
  std::string out = mOwedMark;
  if (mDroppedLines > 0 && mNotices.linesDropped) out += composedLine(mNotices.linesDropped(mDroppedLines));
  return out;
}

bool LogFile::writeLocked(std::string_view text) {
  if (text.empty()) return true;
  const long written = mFile->append(text.data(), text.size());
  if (written == static_cast<long>(text.size())) {
    mSize += text.size();
    mDroppedLines = 0;
    mOwedMark.clear();
    return true;
  }
  // A write the file refused in whole or in part where room was counted: the room was given away
  // (a cut from outside) or the size limit lowered. The next line reads the file and the limit.
  mRoomEnd = 0;
  publishCrashRoom(mLinesEnd);
  if (written <= 0) return false;
  const auto taken = static_cast<std::size_t>(written);
  // The file ends with the piece unless something came after it (a crash line, an outside
  // writer). The cut frees the room past the new end.
  if (mFile->takeBack(text.data(), taken)) return false;
  // Kept: the mark ends its line before another line can follow.
  char mark[kCutMark.size() + 1];
  const std::size_t markSize = cutMarkAfter(text.substr(0, taken), mark);
  mSize += taken;
  if (mFile->append(mark, markSize) == static_cast<long>(markSize)) {
    mSize += markSize;
    mOwedMark.clear();
  } else {
    mOwedMark.assign(mark, markSize);
  }
  return false;
}

void LogFile::crashLinesBegin() noexcept { gCrashLinesThread.store(::pthread_self(), std::memory_order_seq_cst); }

void LogFile::crashLinesEnd() noexcept { gCrashLinesThread.store(0, std::memory_order_seq_cst); }

bool LogFile::inCrashLines() noexcept {
  const pthread_t crashing = gCrashLinesThread.load(std::memory_order_seq_cst);
  return crashing != 0 && ::pthread_equal(crashing, ::pthread_self()) != 0;
}

void LogFile::appendCrashLine(std::string_view head, std::string_view message) noexcept {
  if (!enter()) return;
  if (!forked()) {
    char line[kCrashLineBytes];
    const std::size_t size = layOutCrashLine(line, sizeof line, head, message);
    // Counted, and marked as not yet written, before the look at the crash lines' room: an
    // ordinary line that this look misses counts it.
    const uint64_t crash = mCrashLines.fetch_add(kCrashLineWriting + size, std::memory_order_seq_cst) + size;
    long written = -1;
    if ((crash & kCrashBytes) <= mCrashRoom.load(std::memory_order_seq_cst)) written = mFile->append(line, size);
    if (written != static_cast<long>(size)) {
      mCrashDropped.fetch_add(1, std::memory_order_relaxed);
      if (written > 0) {
        // No cut: the thread holding the lock may be writing. The mark ends the piece.
        char mark[kCutMark.size() + 1];
        const std::size_t markSize = cutMarkAfter(std::string_view(line, static_cast<std::size_t>(written)), mark);
        const long marked = mFile->append(mark, markSize);
        written += std::max(0L, marked);
      }
    }
    // The line is no longer under way, and counts the bytes that went in (a piece and its mark
    // may pass its size: the difference wraps as the count's own arithmetic does).
    const auto wentIn = static_cast<uint64_t>(std::max(0L, written));
    mCrashLines.fetch_sub(kCrashLineWriting + size - wentIn, std::memory_order_seq_cst);
  }
  leave();
}

bool LogFile::close(std::chrono::milliseconds drainLimit, std::string_view lastLine) {
  mClosing.store(true, std::memory_order_seq_cst);
  if (forked()) {
    // A child that fork() made without exec (and that calls exit()) holds a copy of its parent's
    // descriptor and bookkeeping, and maybe a lock another thread of the parent held: it writes
    // nothing; only its copy of the descriptor goes (the in-use lock stays with the parent's).
    mFile->close();
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + drainLimit;
  for (int round = 0; mInFlight.load(std::memory_order_seq_cst) != 0; ++round) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (round < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::lock_guard<std::mutex> lock(mMutex);
  if (mOpen) {
    if (!lastLine.empty()) {
      // The closing line may use the reserve, never more than the capacity.
      const std::string line = owedNotices() + composedLine(lastLine);
      mLimit = belowFileSizeLimit(mCapacity);
      if (end() + line.size() <= mLimit) (void)writeLocked(line);
    }
    mFile->releaseReserve();
    mOpen = false;
  }
  mFile->close();
  return true;
}

}  // namespace tl::platform
