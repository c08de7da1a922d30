#pragma once

#include <sstream>
#include <string>

// The kit's log hooks. Every plug-in library that links the kit defines these three functions:
// its log back end (the call object's "FBLog-" file, the content-sharing plug-in's own file).
// The kit calls them from any thread.
namespace FB {
namespace Log {
// Opens the back end's output if none is open.
void initLogging();
// One line; `level` is "trace", "debug", "info" or "warn"; `file` has no folders.
void log(const std::string& level, const std::string& category, const std::string& message,
         const char* file, int line, const char* function);
// Closes the output; a later line opens it again.
void stopLogging();

// The file name part of a source path (after the last '/' or '\').
const char* baseName(const char* path);
}  // namespace Log
}  // namespace FB

#define FB_KIT_LOG(level, category, streamExpr)                                            \
  do {                                                                                     \
    std::ostringstream fbLogStream_;                                                       \
    fbLogStream_ << streamExpr;                                                            \
    ::FB::Log::log(level, category, fbLogStream_.str(), ::FB::Log::baseName(__FILE__),     \
                   __LINE__, __func__);                                                    \
  } while (0)

#define FBLOG_TRACE(category, streamExpr) FB_KIT_LOG("trace", category, streamExpr)
#define FBLOG_DEBUG(category, streamExpr) FB_KIT_LOG("debug", category, streamExpr)
#define FBLOG_INFO(category, streamExpr) FB_KIT_LOG("info", category, streamExpr)
#define FBLOG_WARN(category, streamExpr) FB_KIT_LOG("warn", category, streamExpr)
