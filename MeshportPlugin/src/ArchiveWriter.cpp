#include "ArchiveWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "UniqueFd.h"
#include "ThreadSignalStack.h"

ArchiveWriter::ArchiveWriter(std::string name) : mName(std::move(name)) {}

ArchiveWriter::~ArchiveWriter() {
  abandon();
  stop();
}

std::string ArchiveWriter::failure(const char* what, int error) const {
  return std::string("cannot ") + what + " " + mName + " (" + std::strerror(error) + ")";
}

bool ArchiveWriter::open(int fd, std::string& error) {
  if (fd < 0) {
    error = failure("open", EBADF);
    return false;
  }
  mFd = fd;
  // Not zero-filled: every byte written is copied in first.
  for (std::size_t i = 1; i < kPieces; ++i) mSpare.push_back(Piece{std::unique_ptr<char[]>(new char[kPieceBytes]), 0});
  mFilling.data.reset(new char[kPieceBytes]);
  mThread = tl::platform::startThread<std::thread>([this]() { run(); });
  return true;
}

void ArchiveWriter::append(const void* data, std::size_t size) {
  if (!mThread.joinable() || mAppendStopped) return;
  // Read here without the lock: only this thread sets it.
  if (mDiscard) return;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t take = std::min(size, kPieceBytes - mFilling.size);
    std::memcpy(mFilling.data.get() + mFilling.size, bytes, take);
    mFilling.size += take;
    bytes += take;
    size -= take;
    if (mFilling.size < kPieceBytes) continue;
    std::unique_lock<std::mutex> lock(mMutex);
    mQueued.push_back(std::move(mFilling));
    mFilling = Piece{};
    mWork.notify_one();
    mFree.wait(lock, [this]() { return !mSpare.empty() || !mError.empty(); });
    if (!mError.empty()) {
      // Nothing more reaches the file; finish() reports the failure.
      mAppendStopped = true;
      return;
    }
    mFilling = std::move(mSpare.back());
    mSpare.pop_back();
  }
}

void ArchiveWriter::run() {
  for (;;) {
    Piece piece;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mWork.wait(lock, [this]() { return !mQueued.empty() || mEnd; });
      if (mQueued.empty() || mDiscard) return;
      piece = std::move(mQueued.front());
      mQueued.pop_front();
    }
    const bool written = tl::platform::writeAll(mFd, piece.data.get(), piece.size);
    const int error = errno;
    if (written) mDigest.add(piece.data.get(), piece.size);
    std::lock_guard<std::mutex> lock(mMutex);
    if (!written) {
      // Nothing more reaches the file, so the pieces go at once (this one on leaving, those
      // queued here): the appending thread learns of the end from the error, as no piece comes
      // back to it.
      mError = failure("write", error);
      mQueued.clear();
      mFree.notify_one();
      return;
    }
    piece.size = 0;
    mSpare.push_back(std::move(piece));
    mFree.notify_one();
  }
}

void ArchiveWriter::abandon() {
  if (!mThread.joinable()) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mDiscard = true;
  mEnd = true;
  mWork.notify_one();
}

void ArchiveWriter::stop() {
  if (!mThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mEnd = true;
  }
  mWork.notify_one();
  mThread.join();
}

bool ArchiveWriter::finish(tlupdate::Digest& digest, std::string& error) {
  if (!mThread.joinable()) {
    error = failure("write", EBADF);
    return false;
  }
  if (mDiscard) {
    stop();
    error = failure("write", ECANCELED);
    return false;
  }
  if (!mAppendStopped && mFilling.size > 0) {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueued.push_back(std::move(mFilling));
    mFilling = Piece{};
  }
  stop();
  // The writing thread has ended: its error and digest are this thread's now.
  if (!mError.empty()) {
    error = mError;
    return false;
  }
  if (!mDigest.finish(digest)) {
    error = "cannot digest " + mName;
    return false;
  }
  return true;
}
