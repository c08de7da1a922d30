#pragma once

#include "ArchiveDigest.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Writes the update archive to a file the caller opened and adds it to the archive's digest on a
// thread of its own: the browser's thread, which delivers the blocks and runs the page, only copies each block
// into a piece. Memory stays bounded: when every piece waits for the disk, append() waits too.
//
// Threads: open(), append() and finish() on one thread (the browser's main thread); the writing
// thread is started by open() and joined by finish() or the destructor.
class ArchiveWriter {
 public:
  // Each full piece reaches the file in one write.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  // Pieces in use at most: one being filled, the others waiting for or in the write. Enough
  // that a short stall of the disk does not stop the transfer.
  static constexpr std::size_t kPieces = 4;

  // `name` names the file in the failures' texts.
  explicit ArchiveWriter(std::string name);
  // Abandons the file (below) and joins the writing thread.
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Starts the writing thread, which writes to `fd` from its current offset on; `fd` must stay
  // open until finish() has returned or the object is destroyed (the caller closes it). False with
  // a line that says what failed in `error` when `fd` is no descriptor.
  [[nodiscard]] bool open(int fd, std::string& error);
  // Takes the next `size` bytes. After a failed write the rest is dropped (finish() reports it).
  void append(const void* data, std::size_t size);
  // Writes what is left and joins the writing thread. True with the digest of every byte
  // appended when all of it was written to the file; false with the first failure in `error`
  // otherwise.
  [[nodiscard]] bool finish(tlupdate::Digest& digest, std::string& error);
  // Drops every piece not yet written, without waiting for the disk: only a piece already in its
  // write still reaches the file, and nothing appended later does. The file is the caller's to
  // remove.
  void abandon();

 private:
  struct Piece {
    std::unique_ptr<char[]> data;  // kPieceBytes
    std::size_t size = 0;
  };

  void run();
  void stop();
  std::string failure(const char* what, int error) const;

  const std::string mName;
  int mFd = -1;                     // the caller's, open while the writing thread runs
  tlupdate::ArchiveDigest mDigest;  // the writing thread's while it runs
  Piece mFilling;                   // the appending thread's
  bool mAppendStopped = false;      // the appending thread's: a write failed, the rest is dropped

  std::mutex mMutex;
  std::condition_variable mWork;  // pieces to write, or the end
  std::condition_variable mFree;  // a piece came back, or the writer failed
  std::deque<Piece> mQueued;      // full pieces in order, for the writing thread
  std::vector<Piece> mSpare;      // written pieces, for the appending thread
  bool mEnd = false;              // no more pieces will come
  bool mDiscard = false;          // queued pieces are dropped (abandon())
  std::string mError;             // the first failure; empty while all went well

  std::thread mThread;  // last: started after everything it uses exists
};
