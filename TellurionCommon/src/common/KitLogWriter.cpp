#include "KitLogWriter.h"

#include "CrashLineClock.h"
#include "LogNoticeTexts.h"
#include "LogRedaction.h"
#include "PlatformInfo.h"
#include "TLSystemUtility.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string_view>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Field widths of a line: category, "file:line", function; longer texts are written whole.
constexpr int kCategoryWidth = 10;
constexpr int kSourceWidth = 20;
constexpr int kFunctionWidth = 24;

std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string upperCase(std::string text) {
  // The level names are ASCII; the locale must not change them.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A line of the crash handler's (LogFile::inCrashLines()): the crashed thread may hold the heap's
// lock or the time zone's, so the head is laid out as formatHead() lays it, on the stack, its
// time from the crash clock; a head longer than the buffer is cut.
void appendCrashLine(tl::platform::LogFile& file, bool timeInBrackets, std::string_view level,
                     std::string_view category, std::string_view message, const char* sourcePath, int line,
                     std::string_view function) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char head[512];
  std::size_t used = 0;
  const auto put = [&](std::string_view text) {
    const std::size_t size = std::min(text.size(), sizeof head - used);
    std::memcpy(head + used, text.data(), size);
    used += size;
  };
  const auto putPadded = [&](std::string_view text, std::size_t width) {
    for (std::size_t i = text.size(); i < width; ++i) put(" ");
    put(text);
  };
  const auto putNumber = [&](uint64_t value, int digits) {
    char text[20];
    int n = 0;
    for (; n < digits || (value != 0 && n < 20); ++n, value /= 10) text[sizeof text - 1 - n] = static_cast<char>('0' + value % 10);
    put(std::string_view(text + sizeof text - n, static_cast<std::size_t>(n)));
  };
  const tl::crashclock::LocalTime now = tl::crashclock::now();
  if (timeInBrackets) put("[");
  putNumber(static_cast<uint64_t>(now.year), 4);
  put("-");
  put(kMonths[now.month]);
  put("-");
  putNumber(static_cast<uint64_t>(now.day), 2);
  put("_");
  putNumber(static_cast<uint64_t>(now.hour), 2);
  put(",");
  putNumber(static_cast<uint64_t>(now.minute), 2);
  put(",");
  putNumber(static_cast<uint64_t>(now.second), 2);
  put(".");
  putNumber(now.micros, 6);
  if (timeInBrackets) put("]");
  put("\t[");
  for (char c : level) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    put(std::string_view(&upper, 1));
  }
  put("]\t[");
  putNumber(static_cast<uint64_t>(::syscall(SYS_gettid)), 1);
  put("]\t");
  putPadded(category, kCategoryWidth);
  put(" ");
  char source[256];
  std::size_t sourceSize = 0;
  for (const char* c = tl::sourceBaseName(sourcePath); *c != '\0' && sourceSize < sizeof source - 12; ++c) source[sourceSize++] = *c;
  source[sourceSize++] = ':';
  char digits[11];
  int n = 0;
  for (auto value = static_cast<unsigned>(line); n == 0 || value != 0; value /= 10) digits[n++] = static_cast<char>('0' + value % 10);
  while (n > 0) source[sourceSize++] = digits[--n];
  putPadded(std::string_view(source, sourceSize), kSourceWidth);
  put(" - ");
  putPadded(function, kFunctionWidth);
  put(" - ");
  file.append(std::string_view(head, used), message);
}
}  // namespace

boost::posix_time::ptime KitLogWriter::localNow() {
  return boost::posix_time::microsec_clock::local_time();
}

KitLogWriter::KitLogWriter(Kind kind, std::string folder, Clock clock, uint64_t maxFileBytes,
                           std::chrono::milliseconds drainLimit)
    : mKind(kind),
      mFolder(withSlash(std::move(folder))),
      mClock(std::move(clock)),
      mMaxFileBytes(maxFileBytes),
      mDrainLimit(drainLimit) {}

KitLogWriter::~KitLogWriter() = default;

std::string KitLogWriter::formatTime(const boost::posix_time::ptime& time) {
  const auto date = time.date();
  const auto of = time.time_of_day();
  const long long fraction = of.total_microseconds() % 1000000;
  // Built by hand: a stream's %b follows the locale, the stamp must not.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%s-%02d_%02d,%02d,%02d.%06lld", static_cast<int>(date.year()),
                date.month().as_short_string(), static_cast<int>(date.day()), static_cast<int>(of.hours()),
                static_cast<int>(of.minutes()), static_cast<int>(of.seconds()), fraction);
  return text;
}

std::string KitLogWriter::formatHead(bool timeInBrackets, const boost::posix_time::ptime& time,
                                     const std::string& level, uint64_t threadId,
                                     const std::string& category, const std::string& sourcePath,
                                     int line, const std::string& function) {
  std::ostringstream out;
  if (timeInBrackets) {
    out << '[' << formatTime(time) << ']';
  } else {
    out << formatTime(time);
  }
  const std::string source = std::string(tl::sourceBaseName(sourcePath.c_str())) + ":" + std::to_string(line);
  out << "\t[" << upperCase(level) << "]\t[" << threadId << "]\t" << std::setw(kCategoryWidth) << category << ' '
      << std::setw(kSourceWidth) << source << " - "
      << std::setw(kFunctionWidth) << function << " - ";
  return out.str();
}

void KitLogWriter::start() {
  std::lock_guard<std::mutex> lock(mOpenMutex);
  startLocked();
}

std::string KitLogWriter::folderForStart() const {
  std::error_code error;
  if (mFolder.empty()) {
    // Made when missing, with the base folder of a fresh account.
    const std::string folder = TLSystemUtility::getCompanyFolder();
    return !folder.empty() && std::filesystem::is_directory(folder, error) ? folder : std::string();
  }
  if (!std::filesystem::is_directory(mFolder, error)) std::filesystem::create_directories(mFolder, error);
  return mFolder;
}

bool KitLogWriter::startLocked() {
  if (mStarted.load(std::memory_order_acquire)) return true;
  const std::string folder = folderForStart();
  if (folder.empty()) return false;
  tl::crashclock::renewUtcOffset();
  const boost::posix_time::ptime start = mClock();
  const auto nameAt = [&](uint32_t step) {
    return folder + mKind.namePrefix + formatTime(start + boost::posix_time::microseconds(step)) + ".log";
  };
  // The file's own lines, at WARN.
  const auto ownLine = [this](const std::string& text) {
    return formatHead(mKind.timeInBrackets, mClock(), "warn", tl::platform::currentThreadId(), "Logger", __FILE__,
                      __LINE__, "FB::Log::log") +
           text;
  };
  tl::platform::LogFile::Notices notices;
  notices.limitReached = [ownLine](uint64_t capacity) { return ownLine(logLimitMessage(capacity)); };
  notices.linesDropped = [ownLine](uint64_t lines) { return ownLine(logLinesDroppedMessage(lines)); };
  notices.notMarkedInUse = [ownLine](int error) { return ownLine(logNotMarkedInUseMessage(error)); };
  if (mFile.create(nameAt, mMaxFileBytes, std::move(notices)).path.empty()) return false;
  mStarted.store(true, std::memory_order_release);
  std::ostringstream first;
  first << "Logging started for process with pid = " << tl::platform::currentProcessId()
        << "/-thread:" << tl::platform::currentThreadId();
  append(std::string(), first.str());
  return true;
}

void KitLogWriter::append(const std::string& head, const std::string& message) { mFile.append(head, message); }

void KitLogWriter::writeLocked(const std::string& level, const std::string& category,
                               const std::string& message, const std::string& sourcePath, int line,
                               const std::string& function) {
  if (!mStarted.load(std::memory_order_acquire) && !(mKind.opensAtFirstLine && startLocked())) return;
  writeLine(level, category, message, sourcePath, line, function);
}

void KitLogWriter::writeLine(const std::string& level, const std::string& category, const std::string& message,
                             const std::string& sourcePath, int line, const std::string& function) {
  // The crash lines' local time follows the zone's offset as the lines do: a change of summer
  // time shows there from the next second in which a line is written.
  tl::crashclock::renewUtcOffset();
  // A kit's message is composed before it gets here, its variables' texts among the code's: the
  // whole of it is read as free text.
  append(formatHead(mKind.timeInBrackets, mClock(), level, tl::platform::currentThreadId(), category, sourcePath,
                    line, function),
         LogRedaction::words(message));
}

void KitLogWriter::log(const std::string& level, const std::string& category, const std::string& message,
                       const std::string& sourcePath, int line, const std::string& function) {
  if (tl::platform::LogFile::inCrashLines()) {
    // No start here: the crash handler's lines go only into a file that is open.
    if (mStarted.load(std::memory_order_acquire)) {
      appendCrashLine(mFile, mKind.timeInBrackets, level, category, message, sourcePath.c_str(), line, function);
    }
    return;
  }
  // A line takes the file's lock alone; only a line that opens the file waits for a start or a
  // stop. A stop that closes the file after this look drops the line.
  if (mStarted.load(std::memory_order_acquire)) {
    writeLine(level, category, message, sourcePath, line, function);
    return;
  }
  if (!mKind.opensAtFirstLine) return;
  std::lock_guard<std::mutex> lock(mOpenMutex);
  writeLocked(level, category, message, sourcePath, line, function);
}

void KitLogWriter::stop() {
  std::lock_guard<std::mutex> lock(mOpenMutex);
  if (mKind.opensAtFirstLine) {
    writeLocked("debug", "Logger", "Stopping the logging", __FILE__, __LINE__, "FB::Log::stopLogging");
  }
  if (!mStarted.load(std::memory_order_acquire)) return;
  // The file's closing line: after every line handed in before it, into the room the file keeps
  // for it, so a file at its size limit or on a full disk still ends with it.
  const std::string closing = formatHead(mKind.timeInBrackets, mClock(), "info", tl::platform::currentThreadId(),
                                         "Logger", __FILE__, __LINE__, "FB::Log::stopLogging") +
                              "Closing the log file ...";
  // A line of another thread stuck in its write keeps the file open, and this writer with it.
  if (mFile.close(mDrainLimit, closing)) mStarted.store(false, std::memory_order_release);
}
