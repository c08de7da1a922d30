/*
 * Writes the kit's log lines to a file that is opened on demand. log() takes mMutex and passes the
 * line to writeLocked, which first opens a file through startLocked if none is open, then formats
 * the line with formatLine and appends it. startLocked builds the file name from the clock, gives
 * the file two warning builders that produce ordinary lines, and writes a first line with the
 * process and thread ids. stopLogging writes two closing lines, closes the file and clears the
 * path, so the next line opens a new file with a new time stamp.
 */
#include "FBLogWriter.h"

#include "LogSizeLimit.h"
#include "PlatformInfo.h"
#include "ThreadReentry.h"
#include "TLSystemUtility.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace {
// Set while this thread writes a line.
thread_local bool tWritingLine = false;
// Field widths of a line: category, "file:line", function; longer texts are written whole.
constexpr int kCategoryWidth = 10;
constexpr int kSourceWidth = 20;
constexpr int kFunctionWidth = 24;
}  // namespace

boost::posix_time::ptime FBLogWriter::localNow() {
  return boost::posix_time::microsec_clock::local_time();
}

FBLogWriter::FBLogWriter(Clock clock, uint64_t maxFileBytes)
    : mClock(std::move(clock)), mMaxFileBytes(maxFileBytes) {}

FBLogWriter::~FBLogWriter() = default;

std::string FBLogWriter::formatTime(const boost::posix_time::ptime& time) {
  const auto date = time.date();
  const auto of = time.time_of_day();
  // The microseconds within the current second: for a time of day of 13:05:07.042500,
  // total_microseconds() modulo 1000000 is 42500, which %06lld prints as "042500".
  const long long fraction = of.total_microseconds() % 1000000;
  char text[64];
  // Commas stand in the time instead of colons, and the month is its three-letter short name; the
  // same text forms part of the file name in startLocked.
  std::snprintf(text, sizeof text, "%04d-%s-%02d_%02d,%02d,%02d.%06lld",
                static_cast<int>(date.year()), date.month().as_short_string(),
                static_cast<int>(date.day()), static_cast<int>(of.hours()),
                static_cast<int>(of.minutes()), static_cast<int>(of.seconds()), fraction);
  return text;
}

std::string FBLogWriter::formatLine(const boost::posix_time::ptime& time, const std::string& level,
                                    uint64_t threadId, const std::string& category,
                                    const std::string& file, int line,
                                    const std::string& function, const std::string& message) {
  std::string upper = level;
  // Each byte goes through unsigned char, because std::toupper on a negative char value is
  // undefined.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::ostringstream out;
  // Each setw covers only the next field, and shorter fields are padded on the left to that width.
  // For example, "Logger" becomes four spaces followed by "Logger". The source field is built as
  // one string, so "file:line" is padded as a unit.
  out << "[" << formatTime(time) << "]\t[" << upper << "]\t[" << threadId << "]\t"
      << std::setw(kCategoryWidth) << category << " " << std::setw(kSourceWidth)
      << (file + ":" + std::to_string(line)) << " - " << std::setw(kFunctionWidth) << function
      << " - " << message << "\n";
  return out.str();
}

bool FBLogWriter::started() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStarted;
}

std::string FBLogWriter::currentPath() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStarted ? mPath : std::string();
}

void FBLogWriter::initLogging() {
  std::lock_guard<std::mutex> lock(mMutex);
  startLocked();
}

bool FBLogWriter::startLocked() {
  if (mStarted) return true;
  // The base folder is made when it is missing; the company folder is one level below it.
  std::string base = tl::platform::userDataHome();
  // Without a user data folder no file is opened, so the caller drops its line and the next line
  // tries again.
  if (base.empty()) return false;
  boost::system::error_code error;
  // The error_code overloads never throw. A failed creation is caught by the directoryExists check
  // below.
  if (!boost::filesystem::is_directory(base, error)) boost::filesystem::create_directories(base, error);
  std::string folder = TLSystemUtility::getAppDataFolder("Vantreo");
  if (folder.empty() || !TLSystemUtility::directoryExists(folder.c_str())) return false;
  std::string path = folder + "FBLog-" + formatTime(mClock()) + ".log";
  tl::platform::LogFile::Notices notices;
  // LogFile calls these builders only when it needs the warning, so the clock is read at that
  // moment and not when the file is opened.
  notices.limitReached = [this] {
    return formatLine(mClock(), "warn", tl::platform::currentThreadId(), "Logger", "FBLogWriter.cpp", __LINE__,
                      "FB::Log::log", logLimitMessage(mMaxFileBytes));
  };
  notices.linesDropped = [this](uint64_t lines) {
    return formatLine(mClock(), "warn", tl::platform::currentThreadId(), "Logger", "FBLogWriter.cpp", __LINE__,
                      "FB::Log::log", logLinesDroppedMessage(lines));
  };
  // mStarted becomes true only when the open succeeds; mPath is set only after that.
  mStarted = mFile.open(path, mMaxFileBytes, std::move(notices));
  if (!mStarted) return false;
  mPath = path;
  std::ostringstream first;
  first << "Logging started for process with pid = " << tl::platform::currentProcessId()
        << "/-thread:" << tl::platform::currentThreadId() << "\n";
  const std::string firstLine = first.str();
  // The first line is written raw, without the time, level and source fields that formatLine adds.
  mFile.append(firstLine.data(), firstLine.size());
  return true;
}

void FBLogWriter::writeLocked(const std::string& level, const std::string& category,
                              const std::string& message, const std::string& file, int line,
                              const std::string& function) {
  // The caller must hold mMutex; both log() and stopLogging take it before calling.
  if (!mStarted && !startLocked()) return;  // no file: the line is dropped
  const std::string text =
      formatLine(mClock(), level, tl::platform::currentThreadId(), category, file, line, function, message);
  mFile.append(text.data(), text.size());
}

void FBLogWriter::log(const std::string& level, const std::string& category,
                      const std::string& message, const std::string& file, int line,
                      const std::string& function) {
  // tWritingLine is set for this thread while the call lasts, so a second call on the same thread
  // (from a signal handler) is seen as reentered.
  const ThreadReentry entry(tWritingLine);
  if (entry.reentered()) {
    // A signal handler's line (the crash handler's) on a thread it interrupted inside a line,
    // maybe holding mMutex: written past the lock, whole; dropped when no file is open.
    const std::string text =
        formatLine(mClock(), level, tl::platform::currentThreadId(), category, file, line, function, message);
    mFile.append(text.data(), text.size());
    return;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  writeLocked(level, category, message, file, line, function);
}

void FBLogWriter::stopLogging() {
  std::lock_guard<std::mutex> lock(mMutex);
  writeLocked("debug", "Logger", "Stopping the logging", "FBLogWriter.cpp", __LINE__,
              "FB::Log::stopLogging");
  // Reached with no file only when writeLocked could not open one, so there is nothing to close.
  if (!mStarted) return;
  writeLocked("info", "Logger", "Closing the log file ...", "FBLogWriter.cpp", __LINE__,
              "FB::Log::stopLogging");
  // Every line is written under mMutex, so no write is under way.
  (void)mFile.close(std::chrono::milliseconds(0));
  mStarted = false;
  mPath.clear();
}
