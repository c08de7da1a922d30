#include "LogFile.h"

#include "AppendFile.h"
#include "LogLineText.h"
#include "ThreadReentry.h"

#include <thread>

namespace tl::platform {

namespace {
// mState's layout.
constexpr uint64_t kBytesMask = (uint64_t{1} << 40) - 1;  // 1 TiB: far past any capacity
constexpr uint64_t kOneWriter = uint64_t{1} << 40;
constexpr uint64_t kWritersMask = ((uint64_t{1} << 20) - 1) << 40;
constexpr uint64_t kAlone = uint64_t{1} << 60;    // lines go through the rare path
constexpr uint64_t kClosing = uint64_t{1} << 61;  // lines are dropped: closing, closed or never open
constexpr uint64_t kFull = uint64_t{1} << 62;     // the size limit was reached

uint64_t writersOf(uint64_t state) { return (state & kWritersMask) >> 40; }

// Set while this thread is inside append(). A line appended while it is set comes from a signal
// handler (the crash handler's lines) that interrupted this thread in the middle of a line, maybe
// holding the file alone or being the write the others wait for: it must not wait for itself.
thread_local bool tInAppend = false;

// The line buffer of the calling thread, kept between lines. A line appended while the thread is
// being torn down (from another thread-local destructor) uses a buffer of its own.
thread_local bool tLineGone = false;
struct ThreadLine {
  std::string text;
  ~ThreadLine() { tLineGone = true; }
};
// A thread keeps at most this much of a buffer that once held a huge line.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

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
}  // namespace

LogFile::LogFile() : mFile(std::make_unique<AppendFile>()), mState(kClosing) {}

LogFile::~LogFile() { (void)close(std::chrono::milliseconds(0)); }

bool LogFile::open(const std::string& path, uint64_t capacity, Notices notices) {
  return start(path, false, capacity, std::move(notices)) == Created::kNew;
}

LogFile::Created LogFile::create(const std::string& path, uint64_t capacity, Notices notices) {
  return start(path, true, capacity, std::move(notices));
}

LogFile::Created LogFile::start(const std::string& path, bool onlyNew, uint64_t capacity,
                                Notices notices) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDroppedLines = 0;
  mCut = false;
  mCapacity = std::min(capacity, kBytesMask);
  mBudget = mCapacity > kNoticeRoom ? mCapacity - kNoticeRoom : 0;
  mNotices = std::move(notices);
  const AppendFile::Opened opened = mFile->open(path, onlyNew);
  // Release: a writer that sees the file open sees its descriptor and bookkeeping.
  mState.store(opened == AppendFile::Opened::kOpen ? 0 : kClosing, std::memory_order_release);
  switch (opened) {
    case AppendFile::Opened::kOpen:
      return Created::kNew;
    case AppendFile::Opened::kExists:
      return Created::kExists;
    case AppendFile::Opened::kFailed:
      break;
  }
  return Created::kFailed;
}

bool LogFile::isOpen() const { return mFile->isOpen(); }

void LogFile::append(std::string_view head, std::string_view message) {
  const ThreadReentry entry(tInAppend);
  if (entry.reentered()) {
    writeFromInside(head, message);
    return;
  }
  // Relaxed: a stale view only sends the line on to the step below, which decides.
  if ((mState.load(std::memory_order_relaxed) & (kClosing | kFull)) != 0) return;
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
  bool tried = false;
  long written = -1;
  if ((seen & kAlone) == 0 && (seen & kBytesMask) + size <= mBudget) {
    tried = true;
    written = mFile->append(line.data(), line.size());
    if (written == static_cast<long>(size)) {
      // Release: close() and the rare path, once they see no writer, see this write done.
      mState.fetch_sub(kOneWriter, std::memory_order_release);
      if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
      return;
    }
  }
  // Counted as bound for the rare path before it stops being a writer: close() looks at the
  // writers first, so it sees the line in one count or the other. Its reservation is given back:
  // the rare path counts what the file really took.
  mAloneWaiting.fetch_add(1, std::memory_order_relaxed);
  mState.fetch_sub(kOneWriter + size, std::memory_order_release);
  appendAlone(line, written, tried);
}

void LogFile::appendAlone(const std::string& line, long tried, bool wasTried) {
  std::unique_lock<std::mutex> lock(mMutex);
  takeFileAlone();
  if (wasTried) {
    // The line's own write was refused or taken in part: dropped, and counted.
    settleShortWrite(line, tried);
    ++mDroppedLines;
  } else if ((mState.load(std::memory_order_relaxed) & kFull) == 0) {
    const uint64_t bytes = mState.load(std::memory_order_relaxed) & kBytesMask;
    std::string out = owedNotices();
    if (bytes + out.size() + line.size() > mBudget) {
      // The line that would pass the budget gives way to the notice; every later line is dropped.
      if (mNotices.limitReached) out += composedLine(mNotices.limitReached());
      mState.fetch_or(kFull, std::memory_order_relaxed);
      (void)writeAlone(std::move(out));
    } else if (!writeAlone(out + line)) {
      ++mDroppedLines;
    }
  }
  // The last line bound for the rare path lets the others write on their own again, unless the
  // next line owes a notice or a mark.
  const bool last = mAloneWaiting.fetch_sub(1, std::memory_order_acq_rel) == 1;
  if (last && mDroppedLines == 0 && !mCut) mState.fetch_and(~kAlone, std::memory_order_release);
}

void LogFile::takeFileAlone() {
  mState.fetch_or(kAlone, std::memory_order_acq_rel);
  // The writes under way are a write() each: a short wait, as for the file's own lock in the
  // kernel.
  for (int round = 0; writersOf(mState.load(std::memory_order_acquire)) != 0; ++round) {
    if (round < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

std::string LogFile::owedNotices() {
  std::string out;
  if (mCut) out += kCutMark;
  if (mDroppedLines > 0 && mNotices.linesDropped) out += composedLine(mNotices.linesDropped(mDroppedLines));
  return out;
}

bool LogFile::writeAlone(std::string out) {
  if (out.empty()) return true;
  const long written = mFile->append(out.data(), out.size());
  if (written == static_cast<long>(out.size())) {
    mState.fetch_add(out.size(), std::memory_order_relaxed);
    mDroppedLines = 0;
    mCut = false;
    return true;
  }
  settleShortWrite(out, written);
  return false;
}

void LogFile::settleShortWrite(const std::string& piece, long written) {
  if (written <= 0) return;
  const auto taken = static_cast<std::size_t>(written);
  // Only this thread writes, so the file ends with the piece unless someone outside wrote.
  if (mFile->takeBack(piece.data(), taken)) return;
  mState.fetch_add(taken, std::memory_order_relaxed);
  mCut = true;
}

void LogFile::writeFromInside(std::string_view head, std::string_view message) {
  std::string line;
  composeLine(line, head, message);
  // Counted as a writer, so that close() never closes the descriptor under it; the interrupted
  // line of this thread is counted already, so the file cannot close in between anyway.
  const uint64_t seen = mState.fetch_add(kOneWriter, std::memory_order_acquire);
  if ((seen & (kClosing | kFull)) == 0) (void)mFile->append(line.data(), line.size());
  mState.fetch_sub(kOneWriter, std::memory_order_release);
}

bool LogFile::close(std::chrono::milliseconds drainLimit, std::string_view lastLine) {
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
  if ((before & kClosing) == 0 && !lastLine.empty()) {
    // The closing line may use the room kept for the notices, never more than the capacity.
    std::string out = owedNotices() + composedLine(lastLine);
    const uint64_t bytes = mState.load(std::memory_order_relaxed) & kBytesMask;
    if (bytes + out.size() <= mCapacity) (void)writeAlone(std::move(out));
  }
  mFile->close();
  return true;
}

}  // namespace tl::platform
