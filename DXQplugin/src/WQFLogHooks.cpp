// The kit's log hooks of npDXQplugin: every kit line goes to the plug-in's WQF log.
#include "FBLog.h"
#include "WQFLog.h"

namespace FB {
namespace Log {

void initLogging() { DXQ::wqfLog().start(); }

void log(const std::string& level, const std::string& category, const std::string& message, const char* file,
         int line, const char* function) {
  DXQ::wqfLog().log(level, category, message, file ? file : "", line, function ? function : "");
}

void stopLogging() { DXQ::wqfLog().stop(); }

}  // namespace Log
}  // namespace FB
