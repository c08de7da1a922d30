/*
 * Writes the process log. startLogging opens a timestamped file in the given or per-user folder
 * and writes a first line with the pid and thread. writeLogLine formats each line into
 * tab-separated columns and appends it under a mutex, and stopLogging writes a closing line and
 * closes the file. mStarted gates every write: it is read once without the lock as a quick exit
 * and again under the lock, so a line that races a stop is dropped instead of being written to a
 * closed file.
 */
#include "WQFLog.h"

#include "DXQPlatform.h"
#include "LogSizeLimit.h"
#include "ThreadReentry.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include <boost/filesystem.hpp>

namespace DXQ {
namespace {

// Set while this thread writes a line.
thread_local bool tWritingLine = false;

std::string defaultFolder() {
  const std::string base = platform::userDataFolder();
  // Without a user data folder the folder stays empty, and startLogging then never opens a file.
  return base.empty() ? std::string() : base + "Vantreo/";
}

std::string withSlash(std::string folder) {
  // "logs" becomes "logs/"; an empty folder stays empty.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Callers pass their __FILE__, which may come with either separator.
std::string fileNameOf(const std::string& sourcePath) {
  const auto cut = sourcePath.find_last_of("/\\");
  // "src\\a.cpp" and "src/a.cpp" both give "a.cpp"; a path with no separator is returned whole.
  return cut == std::string::npos ? sourcePath : sourcePath.substr(cut + 1);
}

std::string upperCase(const std::string& text) {
  std::locale locale;
  std::string out = text;
  // "warn" becomes "WARN" for the level column.
  for (char& c : out) c = std::toupper(c, locale);
  return out;
}

}  // namespace

WQFLog& WQFLog::instance() {
  static WQFLog log;
  return log;
}

WQFLog::WQFLog(std::string folder, uint64_t maxFileBytes)
    : mFolder(withSlash(folder.empty() ? defaultFolder() : std::move(folder))), mMaxFileBytes(maxFileBytes) {}

WQFLog::~WQFLog() = default;

std::string WQFLog::formatLogTime() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The sub-second part: a time since the epoch ending in 123456 microseconds prints as ".123456".
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // Built by hand: strftime's %b follows the locale, the stamp must not.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%s-%02d_%02d,%02d,%02d.%06lld", local.tm_year + 1900, kMonths[local.tm_mon],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(micros));
  return text;
}

void WQFLog::startLogging() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mStarted.load(std::memory_order_relaxed) || mFolder.empty()) return;
  boost::system::error_code error;
  // The error code is not checked here; whether the file opens below decides the outcome.
  if (!boost::filesystem::is_directory(mFolder, error)) boost::filesystem::create_directories(mFolder, error);
  mPath = mFolder + "WQF-" + formatLogTime() + ".log";
  tl::platform::LogFile::Notices notices;
  // These notice lines are formatted like any other line. They capture the limit by value and no
  // `this`, building their text with the static formatLine.
  notices.limitReached = [limit = mMaxFileBytes] {
    return formatLine(logLimitMessage(limit), "FB::Log::log", "warn", "Logger", __FILE__, __LINE__);
  };
  notices.linesDropped = [](uint64_t lines) {
    return formatLine(logLinesDroppedMessage(lines), "FB::Log::log", "warn", "Logger", __FILE__, __LINE__);
  };
  // On a failed open mStarted stays false, so every later line is dropped and a later start tries
  // again.
  if (!mFile.open(mPath, mMaxFileBytes, std::move(notices))) return;
  std::ostringstream first;
  first << "Logging started for process with pid = " << platform::currentProcessId()
        << "/-thread:" << platform::currentThreadId() << "\n";
  const std::string firstLine = first.str();
  mFile.append(firstLine.data(), firstLine.size());
  // Set last and under the lock, so no other line can come before the first line in the file.
  mStarted.store(true, std::memory_order_relaxed);
}

void WQFLog::writeLogLine(const std::string& message, const std::string& function, const std::string& level,
                          const std::string& source, const std::string& sourcePath, int line) {
  if (!mStarted.load(std::memory_order_relaxed)) return;
  const ThreadReentry entry(tWritingLine);
  if (entry.reentered()) {
    // A signal handler's line (the crash handler's) on a thread it interrupted inside a line,
    // maybe holding mMutex: written past the lock, whole.
    const std::string text = formatLine(message, function, level, source, sourcePath, line);
    mFile.append(text.data(), text.size());
    return;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  writeLocked(message, function, level, source, sourcePath, line);
}

std::string WQFLog::formatLine(const std::string& message, const std::string& function, const std::string& level,
                              const std::string& source, const std::string& sourcePath, int line) {
  std::ostringstream text;
  // setw pads the source, file:line and function columns to at least 10, 20 and 24 characters;
  // longer values are written whole.
  text << formatLogTime() << "\t[" << upperCase(level) << "]\t[" << platform::currentThreadId() << "]\t"
       << std::setw(10) << source << ' ' << std::setw(20) << (fileNameOf(sourcePath) + ":" + std::to_string(line))
       << " - " << std::setw(24) << function << " - " << message << '\n';
  return text.str();
}

void WQFLog::writeLocked(const std::string& message, const std::string& function, const std::string& level,
                         const std::string& source, const std::string& sourcePath, int line) {
  // A stop on another thread may have closed the file after our unlocked check.
  if (!mStarted.load(std::memory_order_relaxed)) return;
  const std::string text = formatLine(message, function, level, source, sourcePath, line);
  mFile.append(text.data(), text.size());
}

void WQFLog::stopLogging() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mStarted.load(std::memory_order_relaxed)) return;
  writeLocked("Closing the log file ...", "FB::Log::stopLogging", "info", "Logger", __FILE__, __LINE__);
  // Every line is written under mMutex, so no write is under way.
  (void)mFile.close(std::chrono::milliseconds(0));
  // Cleared after the close, so a later startLogging opens a new file with a new timestamp.
  mStarted.store(false, std::memory_order_relaxed);
}

std::string WQFLog::path() const {
  // Locked because startLogging rewrites mPath.
  std::lock_guard<std::mutex> lock(mMutex);
  return mPath;
}

}  // namespace DXQ
