// The kit's log hooks of npTellurion: every kit line goes to the process-wide FBLog back end.
#include "FBLog.h"
#include "FBLogWriter.h"

namespace {
FBLogWriter& backEnd() {
  // Never destroyed: the kit may log from other threads and static destructors until the end.
  static FBLogWriter* writer = new FBLogWriter();
  return *writer;
}
}  // namespace

namespace FB {
namespace Log {

void initLogging() { backEnd().initLogging(); }

void log(const std::string& level, const std::string& category, const std::string& message,
         const char* file, int line, const char* function) {
  backEnd().log(level, category, message, file ? file : "", line, function ? function : "");
}

void stopLogging() { backEnd().stopLogging(); }

}  // namespace Log
}  // namespace FB
