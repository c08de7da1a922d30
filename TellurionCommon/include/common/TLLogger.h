#pragma once

#include "TLLogLevel.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace tl::platform {
class LogFile;
}

// The process-wide file logger: one "TLLog-<start time>.log" file per process in the per-user
// company folder. Each line reaches the file by a write() on an O_APPEND descriptor before the
// log statement returns (each thread writes its own line under the file's lock), so a line
// survives a crash of the process, and the file holds nothing but whole lines.
//
// Thread: any. Lines from several threads never interleave or tear. Created by the first
// instance() call and destroyed with the process's static objects: it must outlive every thread
// that logs, so each thread is joined by its owner before then. Its destructor writes the closing
// line "Logger closed" and closes the file.
//
// The file stops growing at kMaxLogFileBytes: the line that would pass the limit is replaced by
// a line saying so, and every later line is dropped; the closing line still follows it, in the
// room the file keeps for it, so "Logger closed" ends every complete file. Lines the file refuses (a full disk)
// are counted, and the first line that gets through after them is preceded by one saying how
// many were dropped.
class TLLogger {
 public:
  // Bounds the disk one process start can fill when something floods the log (a page sending
  // messages as fast as it can); far above what a day of calls writes.
  static constexpr uint64_t kMaxLogFileBytes = uint64_t{256} << 20;

  static TLLogger& instance();

  TLLogger(const TLLogger&) = delete;
  TLLogger& operator=(const TLLogger&) = delete;

  // On a thread in the crash handler's lines (LogFile::inCrashLines()) the head is laid out with
  // no lock, no heap and no time zone lookup: local time as UTC plus the offset last seen.
  void write(TLLogLevel level, const char* category, std::string_view message);

  // The current local time as "%Y-%b-%d_%H,%M,%S.%f" (always six fraction digits).
  static std::string timestamp();
  // `localTime` in the same form.
  static std::string timestamp(const boost::posix_time::ptime& localTime);
  // Makes a new file "TLLog-<time>.log" in `directory` (ending in a separator) for the start time
  // `start` and opens it into `file`; returns its path, or nothing when no file could be made. A
  // name that is taken (a process started in the same microsecond) moves the time on by one
  // microsecond, so two processes never write into one file.
  static std::optional<std::string> createLogFile(tl::platform::LogFile& file,
                                                  const std::string& directory,
                                                  const boost::posix_time::ptime& start);
  // The log folder, ending in a separator (empty when no folder could be found).
  std::string getLogDirectory() const;

  // One whole line (with its newline) as write() stores it; exposed so the format can be checked
  // without going through the process-wide file.
  static std::string formatLine(uint64_t threadId, const boost::posix_time::ptime& localTime,
                                TLLogLevel level, const char* category, const std::string& message);

 private:
  TLLogger();
  ~TLLogger();
  void close();

  // The file. Writers reach it through mFile, which never changes: a writer that passed the
  // mAccepting check just before close() still finds it. mOwnedFile lets go of it (and so never
  // frees it) when close() gives up on a writer stuck in the file system.
  std::unique_ptr<tl::platform::LogFile> mOwnedFile;
  tl::platform::LogFile& mFile;
  std::string mLogDirectory;
  std::atomic<bool> mAccepting{false};  // false once close() has begun
};

namespace tl {

// The file name part of a source path (after the last '/' or '\').
const char* sourceBaseName(const char* path);
// "Class::method" out of a compiler's pretty function signature.
std::string qualifiedFunctionName(const char* prettyFunction);

// One log statement's call site, composed once: "[file:line - Class::method]\t" for a statement
// that names its enclosing function, or only "[file:line - " for one that names its function
// at each call. Trivially destructible on purpose: a statement that runs while static objects
// are destroyed at exit must still find its text.
struct LogCallSite {
  LogCallSite(const char* file, int line, const char* prettyFunction);
  LogCallSite(const char* file, int line);
  const char* text;  // never freed
  std::size_t size;
};

// The message of one log statement: its call site's prefix, then what the statement streams.
// It reuses a stream of the calling thread, so a statement builds no stream of its own; a
// statement that runs while another one of the same thread is composing (a logging function
// called inside a stream expression) gets a fresh stream instead.
class LogStatement {
 public:
  explicit LogStatement(const LogCallSite& site);
  // For a site made without a function: `function` completes its prefix for this line only.
  LogStatement(const LogCallSite& site, std::string_view function);
  ~LogStatement();
  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;

  std::ostream& stream();
  void write(TLLogLevel level, const char* category);

  struct Buffer;

 private:
  Buffer* mBuffer;
  std::unique_ptr<Buffer> mOwned;  // set only when the thread's buffer was busy
};

}  // namespace tl

// A log statement: TL_LOG(TL_INFO, "avc", "Call placed to " << callee);
// The line carries the "[file:line - Class::method]\t" prefix that every component writes.
#define TL_LOG(level, category, streamExpr)                                                  \
  do {                                                                                      \
    static const ::tl::LogCallSite tlLogSite_(__FILE__, __LINE__, __PRETTY_FUNCTION__);     \
    ::tl::LogStatement tlLogStatement_(tlLogSite_);                                         \
    tlLogStatement_.stream() << streamExpr;                                                 \
    tlLogStatement_.write(level, category);                                                 \
  } while (0)

// The one way to write a line under another function's name than the enclosing one's (a step
// split out of an operation whose lines the log's readers know by the operation's name):
// `function` is the name exactly as the line shows it ("QENWrapper::stopCall", "extractArchive"),
// anything a std::string_view is made from. It is read at every call, never kept from an earlier
// one, so a name that changes from call to call shows as each call gave it. In the crash
// handler's lines too: the name goes into the line's fixed buffer, as the message does.
#define TL_LOG_AS(level, category, function, streamExpr)                                    \
  do {                                                                                      \
    static const ::tl::LogCallSite tlLogSite_(__FILE__, __LINE__);                          \
    ::tl::LogStatement tlLogStatement_(tlLogSite_, function);                               \
    tlLogStatement_.stream() << streamExpr;                                                 \
    tlLogStatement_.write(level, category);                                                 \
  } while (0)

#define TL_TRACE_LOG(category, streamExpr) TL_LOG(TL_TRACE, category, streamExpr)
#define TL_DEBUG_LOG(category, streamExpr) TL_LOG(TL_DEBUG, category, streamExpr)
#define TL_INFO_LOG(category, streamExpr) TL_LOG(TL_INFO, category, streamExpr)
#define TL_WARN_LOG(category, streamExpr) TL_LOG(TL_WARN, category, streamExpr)
#define TL_ERROR_LOG(category, streamExpr) TL_LOG(TL_ERROR, category, streamExpr)
#define TL_FATAL_LOG(category, streamExpr) TL_LOG(TL_FATAL, category, streamExpr)
