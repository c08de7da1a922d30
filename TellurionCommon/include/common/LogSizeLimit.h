#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The size limit of one log file whose lines a back end writes one at a time (the kits' FBLog
// and WQF files; TLLog keeps its own, lock-free count): lines pass while the file stays below
// the limit less the room for one last line; the line that would pass it is replaced by that
// last line, saying the limit was reached, and every later line is dropped.
//
// Thread: not safe on its own; each back end calls it under the mutex that orders its lines.
class LogSizeLimit {
 public:
  // Room kept below the limit for the last line.
  static constexpr uint64_t kLastLineRoom = 1024;

  enum class Admit {
    Line,      // write the line
    LastLine,  // write the last line (lastLineMessage()) in its place; nothing passes after it
    Nothing,   // drop the line: the last line is written already
  };

  explicit LogSizeLimit(uint64_t limitBytes);

  // What to write for a line of `bytes` bytes; a line let through is counted.
  [[nodiscard]] Admit admit(std::size_t bytes);
  // A new file: counting starts again from nothing.
  void restart();
  // The last line's message: "Log file size limit of N bytes reached, later lines are dropped".
  std::string lastLineMessage() const { return limitMessage(mLimit); }
  // The same for a file of `limitBytes` (TLLog's own count says it with this text too).
  static std::string limitMessage(uint64_t limitBytes);

 private:
  uint64_t mLimit;
  uint64_t mWritten = 0;
  bool mReached = false;
};
