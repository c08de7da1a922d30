// The kit's log hooks of npDXQplugin: every kit line goes to the process-wide WQF back end.
#include "FBLog.h"
#include "WQFLog.h"

namespace FB {
namespace Log {

void initLogging() { DXQ::WQFLog::instance().startLogging(); }

void log(const std::string& level, const std::string& category, const std::string& message, const char* file,
         int line, const char* function) {
  DXQ::WQFLog::instance().writeLogLine(message, function ? function : "", level, category, file ? file : "", line);
}

void stopLogging() { DXQ::WQFLog::instance().stopLogging(); }

}  // namespace Log
}  // namespace FB
