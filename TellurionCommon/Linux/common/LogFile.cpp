#include "LogFile.h"

#include "AppendFile.h"
#include "LogLineText.h"
#include "ThreadReentry.h"

#include <thread>

#include <sys/uio.h>

namespace tl::platform {

namespace {
// Set while this thread is inside append(). A line appended while it is set comes from a signal
// handler (the crash handler's lines) that interrupted this thread in the middle of a line, maybe
// holding the lock or being the writer the others wait for: it must not wait for itself.
thread_local bool tInAppend = false;

// One line as the file holds it: `head` and `message` laid out by appendLogLineText, then the
// newline that ends it.
void composeLine(std::string& out, std::string_view head, std::string_view message) {
  out.clear();
  tl::appendLogLineText(out, head);
  tl::appendLogLineText(out, message);
  out.push_back('\n');
}

// A notice's line, or nothing when the back end gave none.
std::string noticeLine(const std::string& text) {
  std::string line;
  if (!text.empty()) composeLine(line, {}, text);
  return line;
}
}  // namespace

LogFile::LogFile() : mFile(std::make_unique<AppendFile>()) {}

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
  mClosing = false;
  mBytes = 0;
  mDroppedLines = 0;
  mTorn = false;
  mLimitReached = false;
  mCapacity = capacity;
  mNotices = std::move(notices);
  switch (mFile->open(path, onlyNew)) {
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
  std::string line;
  composeLine(line, head, message);
  const char* data = line.data();
  const std::size_t size = line.size();
  if (entry.reentered()) {
    // One write of its own, past the lock: whole, though not counted against the capacity.
    struct iovec piece {const_cast<char*>(data), size};
    (void)mFile->appendPieces(&piece, 1);
    return;
  }
  // The write happens under the lock: the kernel serialises O_APPEND writes to one file anyway,
  // and a waiter that sleeps on the lock costs one wake-up, where waiting for another thread's
  // write of its line cost a wake-up of every waiter for every write.
  std::lock_guard<std::mutex> lock(mMutex);
  if (mClosing || !mFile->isOpen() || mLimitReached) return;
  // The notices' texts live until the write that takes them is done.
  std::string droppedNotice;
  std::string limitNotice;
  struct iovec pieces[3];
  int count = 0;
  std::size_t bytes = 0;
  auto add = [&](const char* piece, std::size_t length) {
    pieces[count].iov_base = const_cast<char*>(piece);
    pieces[count].iov_len = length;
    ++count;
    bytes += length;
  };
  // A short write left part of a line: what follows starts a line of its own.
  if (mTorn) add("\n", 1);
  if (mDroppedLines > 0 && mNotices.linesDropped) {
    droppedNotice = noticeLine(mNotices.linesDropped(mDroppedLines));
    add(droppedNotice.data(), droppedNotice.size());
  }
  const uint64_t budget = mCapacity > kNoticeRoom ? mCapacity - kNoticeRoom : 0;
  bool isLine = true;
  if (mBytes + bytes + size > budget) {
    // The line that would pass the capacity gives way to the notice; every later line is dropped.
    mLimitReached = true;
    isLine = false;
    if (mNotices.limitReached) {
      limitNotice = noticeLine(mNotices.limitReached());
      add(limitNotice.data(), limitNotice.size());
    }
  } else {
    add(data, size);
  }
  if (count == 0) return;
  const long written = mFile->appendPieces(pieces, count);
  if (written == static_cast<long>(bytes)) {
    mBytes += bytes;
    mDroppedLines = 0;
    mTorn = false;
    return;
  }
  if (written > 0) {
    mBytes += static_cast<uint64_t>(written);
    mTorn = true;
  }
  if (isLine) ++mDroppedLines;
}

bool LogFile::close(std::chrono::milliseconds drainLimit) {
  // The lock is held for the whole of each write: holding it means no write is under way. It is
  // tried rather than waited for with a timeout, since ThreadSanitizer's runtime here does not
  // see timed locks; a close is rare (the end of a logging session).
  const auto deadline = std::chrono::steady_clock::now() + drainLimit;
  std::unique_lock<std::mutex> lock(mMutex, std::try_to_lock);
  while (!lock.owns_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  mClosing = true;
  mFile->close();
  return true;
}

}  // namespace tl::platform
