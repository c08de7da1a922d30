#include "FBLogWriter.h"

#include "PlatformInfo.h"
#include "ThreadReentry.h"
#include "TLSystemUtility.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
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
    : mClock(std::move(clock)), mSizeLimit(maxFileBytes) {}

FBLogWriter::~FBLogWriter() = default;

std::string FBLogWriter::formatTime(const boost::posix_time::ptime& time) {
  const auto date = time.date();
  const auto of = time.time_of_day();
  const long long fraction = of.total_microseconds() % 1000000;
  char text[64];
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
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::ostringstream out;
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
  if (base.empty()) return false;
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(base, error)) boost::filesystem::create_directories(base, error);
  std::string folder = TLSystemUtility::getAppDataFolder("Vantreo");
  if (folder.empty() || !TLSystemUtility::directoryExists(folder.c_str())) return false;
  std::string path = folder + "FBLog-" + formatTime(mClock()) + ".log";
  tl::platform::LogFile::Notices notices;
  notices.linesDropped = [this](uint64_t lines) {
    return formatLine(mClock(), "warn", tl::platform::currentThreadId(), "Logger", "FBLogWriter.cpp", __LINE__,
                      "FB::Log::log",
                      std::to_string(lines) + " log lines were dropped because the log file could not be written");
  };
  // The size limit is mSizeLimit's; the file only must not block (a FIFO at the name) or stay
  // silent after a failed write.
  mStarted = mFile.open(path, std::numeric_limits<uint64_t>::max(), std::move(notices));
  if (!mStarted) return false;
  mPath = path;
  mSizeLimit.restart();
  std::ostringstream first;
  first << "Logging started for process with pid = " << tl::platform::currentProcessId()
        << "/-thread:" << tl::platform::currentThreadId() << "\n";
  (void)mSizeLimit.admit(first.str().size());  // far below any limit
  const std::string firstLine = first.str();
  mFile.append(firstLine.data(), firstLine.size());
  return true;
}

void FBLogWriter::writeLocked(const std::string& level, const std::string& category,
                              const std::string& message, const std::string& file, int line,
                              const std::string& function) {
  if (!mStarted && !startLocked()) return;  // no file: the line is dropped
  const uint64_t thread = tl::platform::currentThreadId();
  std::string text = formatLine(mClock(), level, thread, category, file, line, function, message);
  switch (mSizeLimit.admit(text.size())) {
    case LogSizeLimit::Admit::Line:
      break;
    case LogSizeLimit::Admit::LastLine:
      text = formatLine(mClock(), "warn", thread, "Logger", "FBLogWriter.cpp", __LINE__, "FB::Log::log",
                        mSizeLimit.lastLineMessage());
      break;
    case LogSizeLimit::Admit::Nothing:
      return;
  }
  mFile.append(text.data(), text.size());
}

void FBLogWriter::log(const std::string& level, const std::string& category,
                      const std::string& message, const std::string& file, int line,
                      const std::string& function) {
  const ThreadReentry entry(tWritingLine);
  if (entry.reentered()) {
    // A signal handler's line (the crash handler's) on a thread it interrupted inside a line,
    // maybe holding mMutex: written past the lock, whole, though not counted for the size limit;
    // dropped when no file is open.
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
  if (!mStarted) return;
  writeLocked("info", "Logger", "Closing the log file ...", "FBLogWriter.cpp", __LINE__,
              "FB::Log::stopLogging");
  // Every line is written under mMutex, so no write is under way.
  (void)mFile.close(std::chrono::milliseconds(0));
  mStarted = false;
  mPath.clear();
}
