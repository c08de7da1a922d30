#include "VNTR_Plugin_LogCallback.h"

#include "LogRedaction.h"
#include "TLLogger.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>
#include <exception>
#include <sstream>

namespace {
// The level field ends where the next field starts, so it is read with that bound.
constexpr std::size_t kLevelBytes = sizeof(VNTR_QEN_LogRecord::level);

std::string localTimeText(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_simple_string(time);
}
}  // namespace

VNTR_Plugin_LogCallback::VNTR_Plugin_LogCallback() {
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
  std::ostringstream stamp;
  // The stream's locale owns (and deletes) the facet.
  stamp.imbue(std::locale(stamp.getloc(),
                          new boost::posix_time::time_facet("%Y-%b-%d_%H,%M,%S.%f")));
  stamp << now;
  TL_INFO_LOG("log", "Creating QEN log with timestamp: " << stamp.str() << ", "
                                                         << localTimeText(now));
  const std::string path = TLLogger::instance().getLogDirectory() + "QENLog-" + stamp.str() + ".log";
  mFile.open(path, std::ios::out | std::ios::trunc);
}

VNTR_Plugin_LogCallback::~VNTR_Plugin_LogCallback() {
  TL_DEBUG_LOG("event", "~VNTR_Plugin_LogCallback");
  std::lock_guard<std::mutex> lock(mMutex);
  mFile.close();
}

void VNTR_Plugin_LogCallback::SystemLog(const VNTR_QEN_LogRecord* record, const char* message) {
  try {
    // The whole line is composed first, so one SDK thread's line never splits another's.
    std::ostringstream line;
    line << localTimeText(boost::posix_time::microsec_clock::local_time());
    if (record != nullptr) {
      // The SDK's text may repeat page input (a callee, a device name): bounded and masked as
      // ours is.
      line << "\t\t[" << record->threadId << "][" << record->sourceLine << "]\t["
           << std::string(record->level, ::strnlen(record->level, kLevelBytes)) << "]\t["
           << LogRedaction::words(message != nullptr ? message : "") << "]\t"
           << (record->module != nullptr ? record->module : "") << '\n';
    }
    const std::string text = line.str();
    std::lock_guard<std::mutex> lock(mMutex);
    mFile << text;
    if (record != nullptr) mFile.flush();
  } catch (const std::exception& e) {
    TL_ERROR_LOG("qen", "Exception writing to QEN log: " << e.what());
  }
}
