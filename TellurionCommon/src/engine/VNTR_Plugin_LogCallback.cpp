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

tl::platform::LogFile::Notices fileNotices() {
  tl::platform::LogFile::Notices notices;
  notices.limitReached = [](uint64_t capacity) { return ownLine(logLimitMessage(capacity), __LINE__); };
  notices.linesDropped = [](uint64_t lines) { return ownLine(logLinesDroppedMessage(lines), __LINE__); };
  notices.notMarkedInUse = [](int error) { return ownLine(logNotMarkedInUseMessage(error), __LINE__); };
  return notices;
}
}  // namespace

VNTR_Plugin_LogCallback::VNTR_Plugin_LogCallback()
    : VNTR_Plugin_LogCallback(TLLogger::instance().getLogDirectory(), TLLogger::kMaxLogFileBytes,
                              boost::posix_time::microsec_clock::local_time()) {}

VNTR_Plugin_LogCallback::VNTR_Plugin_LogCallback(const std::string& folder, uint64_t maxFileBytes,
                                                 const boost::posix_time::ptime& start)
    : mFile(std::make_unique<tl::platform::LogFile>()) {
  // The name last tried: once a file is made, the one it has.
  boost::posix_time::ptime time = start;
  std::string stamp;
  const auto nameAt = [&](uint32_t step) {
    time = start + boost::posix_time::microseconds(step);
    stamp = TLLogger::timestamp(time);
    return folder + "QENLog-" + stamp + ".log";
  };
  const tl::platform::LogFile::Made made = mFile->create(nameAt, maxFileBytes, fileNotices());
  if (made.path.empty()) {
    // The SDK's lines are lost: said, with the reason, where the process logs.
    TL_ERROR_LOG("log", "Cannot create QEN log with timestamp: " << stamp << " in " << folder << ": "
                                                                 << std::strerror(made.error));
    return;
  }
  TL_INFO_LOG("log", "Creating QEN log with timestamp: " << stamp << ", " << localTimeText(time));
  mPath = made.path;
}

VNTR_Plugin_LogCallback::~VNTR_Plugin_LogCallback() {
  TL_DEBUG_LOG("event", "~VNTR_Plugin_LogCallback");
  // A time that no record followed still ends the file.
  if (!mFile->close(kWriterDrainLimit, mPendingTimes)) (void)mFile.release();
}

void VNTR_Plugin_LogCallback::noteCallee(std::string callee) {
  std::lock_guard<std::mutex> lock(mPendingMutex);
  if (mCallees.size() == kNotedCallees) mCallees.erase(mCallees.begin());
  mCallees.push_back(std::move(callee));
}

void VNTR_Plugin_LogCallback::SystemLog(const VNTR_QEN_LogRecord* record, const char* message) {
  try {
    std::string time = nowText();
    std::string head;
    std::vector<std::string> callees;
    {
      std::lock_guard<std::mutex> lock(mPendingMutex);
      if (record == nullptr) {
        mPendingTimes += time;
        return;
      }
      head.swap(mPendingTimes);
      callees = mCallees;
    }
    head += time;
    // The SDK's text may repeat page input (a callee, a device name): its secrets are masked and
    // it is bounded as ours is; the file writes it so that nothing in it ends the line.
    mFile->append(lineHead(std::move(head), record->threadId, record->sourceLine,
                           std::string_view(record->level, ::strnlen(record->level, kLevelBytes))),
                  lineBody(LogRedaction::words(message != nullptr ? message : "", callees),
                           record->module != nullptr ? record->module : ""));
  } catch (const std::exception& e) {
    TL_ERROR_LOG("qen", "Exception writing to QEN log: " << e.what());
  }
}
