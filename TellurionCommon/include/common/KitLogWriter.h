#pragma once

#include "LogFile.h"
#include "TLLogger.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The log back end of a plug-in kit's lines (the audio-video plug-in's "FBLog-" file, the
// content-sharing plug-in's "WQF-" file): one "<prefix><start time>.log" file per logging session,
// one formatted line per call, in the file by one write() before the call returns. The file is a
// new one: a name that is taken (another writer started in the same microsecond) moves the time
// on by one microsecond. A file that cannot be made drops the line, lines a full disk refuses are
// counted in a line once writes go through again, and a file stops growing at the size limit
// (TLLog's) with a line saying so; a stop still ends it with its closing line.
//
// Each line: time, [LEVEL], [thread], category (10 columns), file:line (20 columns), function (24
// columns), message; fields longer than their column are written whole. The message, composed by
// the caller from the code's texts and its variables' alike, is shown as free text
// (LogRedaction::words: its secrets masked, its controls escaped, at most 4 KiB); in the crash
// handler's lines, which may not allocate, it is only escaped and cut by the file. The first line of a file
// is "Logging started for process with pid = <pid>/-thread:<thread>".
//
// Thread: any. Lines of several threads never interleave: each is one write() under the file's
// lock, the only lock a line takes while a file is open. Starts, stops and a line that opens the
// file take turns. Writes never throw: a failed write drops its line.
class KitLogWriter {
 public:
  // What tells the two plug-ins' files apart.
  struct Kind {
    const char* namePrefix;  // "FBLog-", "WQF-"
    bool timeInBrackets;     // "[<time>]" starts a line instead of "<time>"
    // A line while no file is open opens one (and stop() says "Stopping the logging" through a
    // line first); otherwise only start() opens a file and lines while none is open are dropped.
    bool opensAtFirstLine;
  };
  // The audio-video plug-in's kit log: "[<time>]", opened by its first line.
  static constexpr Kind kFBLog{"FBLog-", /*timeInBrackets=*/true, /*opensAtFirstLine=*/true};
  // The content-sharing plug-in's log: "<time>", opened by start() only.
  static constexpr Kind kWQF{"WQF-", /*timeInBrackets=*/false, /*opensAtFirstLine=*/false};
  // The local wall-clock time; injected by tests.
  using Clock = std::function<boost::posix_time::ptime()>;
  static boost::posix_time::ptime localNow();

  // How long a stop waits for the lines other threads have under way (a stuck file system must
  // not hang it).
  static constexpr std::chrono::milliseconds kDrainLimit{2000};

  // Logs into `folder` (created when missing), or, when it is "", into the per-user company
  // folder, looked up again at every start.
  explicit KitLogWriter(Kind kind, std::string folder = {}, Clock clock = localNow,
                        uint64_t maxFileBytes = TLLogger::kMaxLogFileBytes,
                        std::chrono::milliseconds drainLimit = kDrainLimit);
  ~KitLogWriter();
  KitLogWriter(const KitLogWriter&) = delete;
  KitLogWriter& operator=(const KitLogWriter&) = delete;

  // Opens a new file and writes its first line, unless a file is open. A file that cannot be
  // opened leaves logging off; the next try uses a new time stamp.
  void start();
  // `level` in lower case ("trace", "debug", "info", "warn", "error"); of `sourcePath` only the
  // part after the last "/" or "\" is written.
  void log(const std::string& level, const std::string& category, const std::string& message,
           const std::string& sourcePath, int line, const std::string& function);
  // Closes the file with the closing line "Closing the log file ...", written after every line
  // handed in before the stop, into the room the file keeps for it (past the size limit, on a
  // full disk); the next start opens a new one.
  void stop();

  // "%Y-%b-%d_%H,%M,%S.%f": English month names, six digits of microseconds, no colon, so the
  // same stamp names the file and starts every line.
  static std::string formatTime(const boost::posix_time::ptime& time);
  // A line up to its message: "<time>\t[LEVEL]\t[thread]\t<category> <file:line> - <function> - ".
  static std::string formatHead(bool timeInBrackets, const boost::posix_time::ptime& time,
                                const std::string& level, uint64_t threadId,
                                const std::string& category, const std::string& sourcePath,
                                int line, const std::string& function);

 private:
  bool startLocked();
  void writeLocked(const std::string& level, const std::string& category,
                   const std::string& message, const std::string& sourcePath, int line,
                   const std::string& function);
  void writeLine(const std::string& level, const std::string& category, const std::string& message,
                 const std::string& sourcePath, int line, const std::string& function);
  void append(const std::string& head, const std::string& message);
  std::string folderForStart() const;

  const Kind mKind;
  const std::string mFolder;  // "" or with a final "/"
  const Clock mClock;
  const uint64_t mMaxFileBytes;
  const std::chrono::milliseconds mDrainLimit;
  // Held by start(), stop() and a line that opens the file: one file opened or closed at a time.
  std::mutex mOpenMutex;
  tl::platform::LogFile mFile;
  // Set exactly while mFile has an open file; changed under mOpenMutex, read without it by the
  // lines (acquire: a line that sees it set sees the file opened).
  std::atomic<bool> mStarted{false};
};
