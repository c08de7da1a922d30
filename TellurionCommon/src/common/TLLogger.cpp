#include "TLLogger.h"

#include "PlatformInfo.h"
#include "TLSystemUtility.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>

namespace {
const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
constexpr const char* kCompanyFolder = "Vantreo";
}  // namespace

const char* tlLogLevelName(TLLogLevel level) {
  auto index = static_cast<int>(level);
  return (index >= 0 && index <= TL_FATAL) ? kLevelNames[index] : "?????";
}

TLLogger& TLLogger::instance() {
  // Never destroyed: detached workers (an update, a tunnel check) may still log while the process
  // exits, and a destroyed logger would be a use after free. An exit handler writes the closing
  // line instead, and lines that come after it are dropped.
  static TLLogger* const logger = [] {
    auto* created = new TLLogger();
    std::atexit(&TLLogger::closeAtExit);
    return created;
  }();
  return *logger;
}

void TLLogger::closeAtExit() { instance().close(); }

TLLogger::TLLogger() {
  logDirectory = TLSystemUtility::getAppDataFolder(kCompanyFolder);
  logFilePath = logDirectory + "TLLog-" + timestamp() + ".log";
  logFile.open(logFilePath, std::ios::out | std::ios::trunc);
}

void TLLogger::close() {
  write(TL_INFO, "logger", "Logger closed");
  std::lock_guard<std::mutex> lock(mMutex);
  logFile.close();
}

std::string TLLogger::timestamp() {
  std::ostringstream out;
  // The stream's locale owns (and deletes) the facet.
  out.imbue(std::locale(out.getloc(),
                        new boost::posix_time::time_facet("%Y-%b-%d_%H,%M,%S.%f")));
  out << boost::posix_time::microsec_clock::local_time();
  return out.str();
}

std::string TLLogger::getLogDirectory() const { return logDirectory; }

std::string TLLogger::getLogFilePath() const { return logFilePath; }

std::string TLLogger::formatLine(uint64_t threadId, const boost::posix_time::ptime& localTime,
                                 TLLogLevel level, const char* category,
                                 const std::string& message) {
  std::ostringstream line;
  // to_simple_string writes the fraction only when it is not zero, as the line format wants.
  line << boost::posix_time::to_simple_string(localTime) << " [" << std::setw(6) << threadId
       << "] [" << std::setw(5) << tlLogLevelName(level) << "] [" << std::setw(8)
       << (category != nullptr ? category : "") << "]\t" << message << '\n';
  return line.str();
}

void TLLogger::write(TLLogLevel level, const char* category, const std::string& message) {
  std::string line = formatLine(tl::platform::currentThreadId(),
                                boost::posix_time::microsec_clock::local_time(), level, category,
                                message);
  std::lock_guard<std::mutex> lock(mMutex);
  // A file that could not be opened or written, or one already closed at exit, stays silent.
  if (!logFile.is_open() || !logFile) return;
  logFile.write(line.data(), static_cast<std::streamsize>(line.size()));
  logFile.flush();
}

namespace tl {

const char* sourceBaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

std::string qualifiedFunctionName(const char* prettyFunction) {
  std::string text(prettyFunction);
  // The name ends where its argument list opens; "operator()" carries a "(" of its own.
  std::size_t open = std::string::npos;
  std::size_t searchFrom = 0;
  for (;;) {
    open = text.find('(', searchFrom);
    if (open == std::string::npos) break;
    if (open >= 8 && text.compare(open - 8, 8, "operator") == 0 &&
        text.compare(open, 2, "()") == 0) {
      searchFrom = open + 2;
      continue;
    }
    break;
  }
  std::string head = text.substr(0, open);
  // The return type stands before the last blank outside template brackets.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  return head.substr(start);
}

}  // namespace tl
