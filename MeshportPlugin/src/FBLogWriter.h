#pragma once

#include "LogFile.h"
#include "TLLogger.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The kit's log back end of the audio-video plug-in: the "FBLog-<start time>.log" file in the
// per-user company folder. Not started at load; the first line (or initLogging) opens a file,
// stopLogging closes it, and the next line opens a new one with a new time stamp. A file that
// cannot be opened drops the line, and the next line tries again. Every line reaches the file by
// one write() before log() returns; the file is opened without waiting (a FIFO without a reader at
// its name is refused), and lines a full disk refuses are counted in a line once writes go through
// again.
// A file stops growing at the size limit (TLLog's), with a last line saying so.
//
// Thread: any. Each start and each line is written under mMutex, so lines of several threads
// never interleave. Writes never throw: a failed write drops its line.
class FBLogWriter {
 public:
  // The local wall-clock time; injected by tests.
  using Clock = std::function<boost::posix_time::ptime()>;
  static boost::posix_time::ptime localNow();

  explicit FBLogWriter(Clock clock = localNow, uint64_t maxFileBytes = TLLogger::kMaxLogFileBytes);
  ~FBLogWriter();

  FBLogWriter(const FBLogWriter&) = delete;
  FBLogWriter& operator=(const FBLogWriter&) = delete;

  void initLogging();
  // `level` in lower case ("trace", "debug", "info", "warn"); `file` without folders.
  void log(const std::string& level, const std::string& category, const std::string& message,
           const std::string& file, int line, const std::string& function);
  void stopLogging();

  bool started() const;
  // The open file's path; empty when none is open.
  std::string currentPath() const;

  // "%Y-%b-%d_%H,%M,%S.%f", microseconds always as six digits.
  static std::string formatTime(const boost::posix_time::ptime& time);
  // One whole line with its newline, as log() writes it.
  static std::string formatLine(const boost::posix_time::ptime& time, const std::string& level,
                                uint64_t threadId, const std::string& category,
                                const std::string& file, int line, const std::string& function,
                                const std::string& message);

 private:
  bool startLocked();
  void writeLocked(const std::string& level, const std::string& category,
                   const std::string& message, const std::string& file, int line,
                   const std::string& function);

  Clock mClock;
  mutable std::mutex mMutex;
  bool mStarted = false;  // guarded by mMutex; true exactly while mFile has an open file
  tl::platform::LogFile mFile;  // lines written under mMutex
  std::string mPath;      // guarded by mMutex
  const uint64_t mMaxFileBytes;
};
