#pragma once

#include "TLLogger.h"

#include <string>

// The engine is split into parts (configuration, devices, event pump), but its log is read by the
// engine's operations: a part's line names the QENWrapper operation it belongs to
// ("QENWrapper::addDevice"), never the part's own method. A line under another operation than
// the enclosing method's names it with TL_LOG_AS ("QENWrapper::stopCall").
namespace qenlog {
// The event thread's loop, whose lines every step of an event's handling writes under.
constexpr const char* kEventThreadLoop = "QENWrapper::EventThreadLoop";
inline std::string operation(const char* method) { return std::string("QENWrapper::") + method; }
}  // namespace qenlog

// A line under the engine operation that has the enclosing method's name.
#define QEN_LOG(level, category, streamExpr) \
  TL_LOG_AS(level, category, ::qenlog::operation(__func__), streamExpr)
