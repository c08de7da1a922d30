#pragma once

#include "TLLogLevel.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

// The process-wide file logger: one "TLLog-<start time>.log" file per process in the per-user
// company folder, one line per write, flushed at once.
//
// Thread: any. Each line is written whole under mMutex, so lines from several threads never
// interleave or tear. Created by the first instance() call and never destroyed; at process exit
// it writes its closing line "Logger closed", closes the file and drops any later line.
class TLLogger {
 public:
  static TLLogger& instance();

  TLLogger(const TLLogger&) = delete;
  TLLogger& operator=(const TLLogger&) = delete;

  void write(TLLogLevel level, const char* category, const std::string& message);

  // The current local time as "%Y-%b-%d_%H,%M,%S.%f" (always six fraction digits).
  static std::string timestamp();
  // The log folder, ending in a separator (empty when no folder could be found).
  std::string getLogDirectory() const;
  // Full path of this process's log file.
  std::string getLogFilePath() const;

  // One whole line (with its newline) as write() stores it; exposed so the format can be checked
  // without going through the process-wide file.
  static std::string formatLine(uint64_t threadId, const boost::posix_time::ptime& localTime,
                                TLLogLevel level, const char* category, const std::string& message);

 private:
  TLLogger();
  ~TLLogger() = default;
  void close();
  static void closeAtExit();

  std::mutex mMutex;
  std::ofstream logFile;  // guarded by mMutex
  std::string logDirectory;
  std::string logFilePath;
};

namespace tl {
// The file name part of a source path (after the last '/' or '\').
const char* sourceBaseName(const char* path);
// "Class::method" out of a compiler's pretty function signature.
std::string qualifiedFunctionName(const char* prettyFunction);
}  // namespace tl

// A log statement: TL_LOG(TL_INFO, "avc", "Call placed to " << callee);
// The line carries the "[file:line - Class::method]\t" prefix that every component writes.
#define TL_LOG(level, category, streamExpr)                                              \
  do {                                                                                   \
    std::ostringstream tlLogStream_;                                                     \
    tlLogStream_ << "[" << ::tl::sourceBaseName(__FILE__) << ":" << __LINE__ << " - "   \
                 << ::tl::qualifiedFunctionName(__PRETTY_FUNCTION__) << "]\t"            \
                 << streamExpr;                                                          \
    ::TLLogger::instance().write(level, category, tlLogStream_.str());                  \
  } while (0)

#define TL_TRACE_LOG(category, streamExpr) TL_LOG(TL_TRACE, category, streamExpr)
#define TL_DEBUG_LOG(category, streamExpr) TL_LOG(TL_DEBUG, category, streamExpr)
#define TL_INFO_LOG(category, streamExpr) TL_LOG(TL_INFO, category, streamExpr)
#define TL_WARN_LOG(category, streamExpr) TL_LOG(TL_WARN, category, streamExpr)
#define TL_ERROR_LOG(category, streamExpr) TL_LOG(TL_ERROR, category, streamExpr)
#define TL_FATAL_LOG(category, streamExpr) TL_LOG(TL_FATAL, category, streamExpr)
