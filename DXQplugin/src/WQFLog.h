#pragma once

#include "LogFile.h"
#include "TLLogger.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace DXQ {

// The content-sharing plug-in's log back end: one "WQF-<start time>.log" file per logging
// session in the company folder, one formatted line per call, in the file by one write() before
// the call returns. The file is opened without waiting (a FIFO without a reader at its name is
// refused), and lines a full disk refuses are counted in a line once writes go through again.
//
// Any thread may call any method. Each line is written under one mutex, so lines of several
// threads never interleave. After stopLogging the next startLogging opens a new file, so a later
// plug-in object of the same process still has a log. A file stops growing at the size limit
// (TLLog's), with a last line saying so.
class WQFLog {
 public:
  // The process-wide back end in the per-user company folder.
  static WQFLog& instance();

  // Logs into `folder` (created when missing); "" means the per-user folder + "Vantreo".
  explicit WQFLog(std::string folder = {}, uint64_t maxFileBytes = TLLogger::kMaxLogFileBytes);
  ~WQFLog();
  WQFLog(const WQFLog&) = delete;
  WQFLog& operator=(const WQFLog&) = delete;

  // Opens a new file and writes its first line, unless a file is open. A file that cannot be
  // opened leaves logging off; the next call tries again with a new time stamp.
  void startLogging();
  // One line: time, [LEVEL], [thread], source (10 columns), file:line (20 columns), function (24
  // columns), message. Only the file name after the last "/" or "\" of `sourcePath` is written.
  // Dropped while no file is open.
  void writeLogLine(const std::string& message, const std::string& function, const std::string& level,
                    const std::string& source, const std::string& sourcePath, int line);
  // Writes "Closing the log file ..." and closes the file; nothing when none is open.
  void stopLogging();
  // The path of the open file, or of the last one when none is open; "" before the first.
  std::string path() const;

  // Local time as "%Y-%b-%d_%H,%M,%S.%f" (six digits of microseconds, English month names): the
  // same stamp names the file and starts every line, and holds no colon.
  static std::string formatLogTime();

 private:
  static std::string formatLine(const std::string& message, const std::string& function, const std::string& level,
                                const std::string& source, const std::string& sourcePath, int line);
  void writeLocked(const std::string& message, const std::string& function, const std::string& level,
                   const std::string& source, const std::string& sourcePath, int line);

  const std::string mFolder;  // with a final "/"
  mutable std::mutex mMutex;
  tl::platform::LogFile mFile;  // lines written under mMutex
  std::string mPath;       // guarded by mMutex
  const uint64_t mMaxFileBytes;
  // Read without the lock to drop lines cheaply while logging is off; relaxed is enough because
  // the mutex orders everything a line touches.
  std::atomic<bool> mStarted{false};
};

}  // namespace DXQ

// One line into the process-wide back end, naming the calling source file and line. `level` is
// "info", "warn", "error", ...; `source` is the category column; `function` is written as given.
#define DXQ_LOG(level, source, function, message) \
  ::DXQ::WQFLog::instance().writeLogLine((message), (function), (level), (source), __FILE__, __LINE__)
