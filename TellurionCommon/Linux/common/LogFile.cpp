#include "LogFile.h"

#include "AppendFile.h"
#include "ThreadReentry.h"

#include <algorithm>

#include <sys/uio.h>

namespace tl::platform {

namespace {
// Lines one write() carries at most, with the notices in front: bounds the pieces on the writing
// thread's stack (which may be the crash handler's signal stack) and below IOV_MAX.
constexpr std::size_t kMaxLinesPerWrite = 256;
constexpr std::size_t kMaxPieces = kMaxLinesPerWrite + 2;

// Set while this thread is inside append(). A line appended while it is set comes from a signal
// handler (the crash handler's lines) that interrupted this thread in the middle of a line, maybe
// holding the lock or being the writer the others wait for: it must not wait for itself.
thread_local bool tInAppend = false;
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
  mQueue.clear();
  mQueueHead = 0;
  mHandedIn = 0;
  mDone = 0;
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

void LogFile::append(const char* data, std::size_t size) {
  const ThreadReentry entry(tInAppend);
  if (entry.reentered()) {
    // One write of its own, past the queue: whole, though not counted against the capacity.
    struct iovec piece {const_cast<char*>(data), size};
    (void)mFile->appendPieces(&piece, 1);
    return;
  }
  std::unique_lock<std::mutex> lock(mMutex);
  if (mClosing || !mFile->isOpen()) return;
  mQueue.push_back({data, size});
  const uint64_t ticket = mHandedIn++;
  // The caller's buffer is read in place, so it waits until the write that carries its line has
  // ended: as the writer when no write is under way, else for the writer's signal.
  while (mDone <= ticket) {
    if (!mWriting) {
      writeQueuedLines(lock);
    } else {
      mWritten.wait(lock);
    }
  }
}

void LogFile::writeQueuedLines(std::unique_lock<std::mutex>& lock) {
  mWriting = true;
  struct iovec pieces[kMaxPieces];
  int count = 0;
  std::size_t bytes = 0;
  auto add = [&](const char* data, std::size_t size) {
    pieces[count].iov_base = const_cast<char*>(data);
    pieces[count].iov_len = size;
    ++count;
    bytes += size;
  };
  // A short write left part of a line: what follows starts a line of its own.
  if (mTorn) add("\n", 1);
  if (mDroppedLines > 0 && !mLimitReached && mNotices.linesDropped) {
    mDroppedNotice = mNotices.linesDropped(mDroppedLines);
    add(mDroppedNotice.data(), mDroppedNotice.size());
  }
  const std::size_t taken = std::min(mQueue.size() - mQueueHead, kMaxLinesPerWrite);
  const uint64_t budget = mCapacity > kNoticeRoom ? mCapacity - kNoticeRoom : 0;
  uint64_t lines = 0;
  for (std::size_t i = mQueueHead; i < mQueueHead + taken; ++i) {
    if (mLimitReached) break;  // every later line is dropped
    const Piece& line = mQueue[i];
    if (mBytes + bytes + line.size > budget) {
      mLimitReached = true;
      if (mNotices.limitReached) {
        mLimitNotice = mNotices.limitReached();
        add(mLimitNotice.data(), mLimitNotice.size());
      }
      continue;
    }
    add(line.data, line.size);
    ++lines;
  }
  mQueueHead += taken;
  if (mQueueHead == mQueue.size()) {
    mQueue.clear();
    mQueueHead = 0;
  }

  long written = 0;
  if (count > 0) {
    lock.unlock();
    written = mFile->appendPieces(pieces, count);
    lock.lock();
  }
  if (written == static_cast<long>(bytes)) {
    mBytes += bytes;
    mDroppedLines = 0;
    mTorn = false;
  } else {
    if (written > 0) {
      mBytes += static_cast<uint64_t>(written);
      mTorn = true;
    }
    mDroppedLines += lines;
  }
  mDone += taken;
  mWriting = false;
  mWritten.notify_all();
}

bool LogFile::close(std::chrono::milliseconds drainLimit) {
  std::unique_lock<std::mutex> lock(mMutex);
  mClosing = true;
  if (!mWritten.wait_for(lock, drainLimit, [this] { return !mWriting && mDone == mHandedIn; })) {
    return false;
  }
  mFile->close();
  return true;
}

}  // namespace tl::platform
