// The kit's log hooks of npTellurion: every kit line goes to the process-wide "FBLog-" file, which
// the first line opens.
#include "FBLog.h"
#include "KitLogWriter.h"

namespace {
KitLogWriter& backEnd() {
  // Never destroyed: the kit may log from other threads and static destructors until the end.
  static KitLogWriter* const writer =
      new KitLogWriter(KitLogWriter::kFBLog);
  return *writer;
}
}  // namespace

namespace FB {
namespace Log {

void initLogging() { backEnd().start(); }

void log(const std::string& level, const std::string& category, const std::string& message,
         const char* file, int line, const char* function) {
  backEnd().log(level, category, message, file ? file : "", line, function ? function : "");
}

void stopLogging() { backEnd().stop(); }

}  // namespace Log
}  // namespace FB
