#include "VNTR_Plugin_LogCallback.h"

#include "LogFile.h"
#include "LogNoticeTexts.h"
#include "LogRedaction.h"
#include "PlatformInfo.h"
#include "TLLogger.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <chrono>
#include <cstring>
#include <exception>

namespace {
// The level field ends where the next field starts, so it is read with that bound.
constexpr std::size_t kLevelBytes = sizeof(VNTR_QEN_LogRecord::level);
// What the file's own lines (its notices) give as their module.
constexpr const char* kOwnModule = "VNTR_Plugin_LogCallback";
// The SDK is destroyed before its sink, so no line is under way at the close; a file system
// that hangs must still not hang the engine's end.
constexpr std::chrono::milliseconds kWriterDrainLimit{2000};
// As many names as the process logger tries: a name taken means another process started in
// the same microsecond, whose live log must not be emptied.
constexpr int kLogNameAttempts = 1000;

std::string localTimeText(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_simple_string(time);
}

std::string nowText() { return localTimeText(boost::posix_time::microsec_clock::local_time()); }

// A line up to its message: "<time>\t\t[<thread>][<source line>]\t[<level>]\t[".
std::string lineHead(std::string head, int64_t thread, int64_t sourceLine, std::string_view level) {
  head += "\t\t[";
  head += std::to_string(thread);
  head += "][";
  head += std::to_string(sourceLine);
  head += "]\t[";
  head += level;
  head += "]\t[";
  return head;
}

// The message and the rest of the line: "<message>]\t<module>".
std::string lineBody(std::string message, std::string_view module) {
  message += "]\t";
  message += module;
  return message;
}

// A line of the file's own, in the layout of the SDK's lines.
std::string ownLine(const std::string& text, int sourceLine) {
  return lineHead(nowText(), static_cast<int64_t>(tl::platform::currentThreadId()), sourceLine, "WARN") +
         lineBody(text, kOwnModule);
}

tl::platform::LogFile::Notices fileNotices(uint64_t maxFileBytes) {
  tl::platform::LogFile::Notices notices;
  notices.limitReached = [maxFileBytes] { return ownLine(logLimitMessage(maxFileBytes), __LINE__); };
  notices.linesDropped = [](uint64_t lines) { return ownLine(logLinesDroppedMessage(lines), __LINE__); };
  return notices;
}
}  // namespace

VNTR_Plugin_LogCallback::VNTR_Plugin_LogCallback()
    : VNTR_Plugin_LogCallback(TLLogger::instance().getLogDirectory(), TLLogger::kMaxLogFileBytes) {}

VNTR_Plugin_LogCallback::VNTR_Plugin_LogCallback(const std::string& folder, uint64_t maxFileBytes)
    : mFile(std::make_unique<tl::platform::LogFile>()) {
  using Created = tl::platform::LogFile::Created;
  boost::posix_time::ptime time = boost::posix_time::microsec_clock::local_time();
  for (int attempt = 0; attempt < kLogNameAttempts; ++attempt, time += boost::posix_time::microseconds(1)) {
    const std::string stamp = TLLogger::timestamp(time);
    const std::string path = folder + "QENLog-" + stamp + ".log";
    const Created created = mFile->create(path, maxFileBytes, fileNotices(maxFileBytes));
    if (created == Created::kExists) continue;
    TL_INFO_LOG("log", "Creating QEN log with timestamp: " << stamp << ", " << localTimeText(time));
    // A file that cannot be made is not reported: the SDK's lines are then lost.
    if (created == Created::kNew) mPath = path;
    return;
  }
}

VNTR_Plugin_LogCallback::~VNTR_Plugin_LogCallback() {
  TL_DEBUG_LOG("event", "~VNTR_Plugin_LogCallback");
  // A time that no record followed still ends the file.
  if (!mFile->close(kWriterDrainLimit, mPendingTimes)) (void)mFile.release();
}

void VNTR_Plugin_LogCallback::SystemLog(const VNTR_QEN_LogRecord* record, const char* message) {
  try {
    std::string time = nowText();
    std::string head;
    {
      std::lock_guard<std::mutex> lock(mPendingMutex);
      if (record == nullptr) {
        mPendingTimes += time;
        return;
      }
      head.swap(mPendingTimes);
    }
    head += time;
    // The SDK's text may repeat page input (a callee, a device name): addresses in it are masked
    // and it is bounded as ours is; the file writes it so that nothing in it ends the line.
    mFile->append(lineHead(std::move(head), record->threadId, record->sourceLine,
                           std::string_view(record->level, ::strnlen(record->level, kLevelBytes))),
                  lineBody(LogRedaction::words(message != nullptr ? message : ""),
                           record->module != nullptr ? record->module : ""));
  } catch (const std::exception& e) {
    TL_ERROR_LOG("qen", "Exception writing to QEN log: " << e.what());
  }
}
