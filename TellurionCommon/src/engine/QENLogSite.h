#pragma once

#include "TLLogger.h"

#include <string>

// The engine is split into parts (configuration, devices, event pump), but its log is read by the
// engine's operations: a part's line names the QENWrapper operation it belongs to
// ("QENWrapper::addDevice"), never the part's own method.
namespace qenlog {
inline std::string operation(const char* name) { return std::string("QENWrapper::") + name + "()"; }
}  // namespace qenlog

// A line under the engine operation `name`, a bare method name ("addDevice").
#define QEN_LOG_AS(level, category, name, streamExpr) \
  TL_LOG_AS(level, category, ::qenlog::operation(name).c_str(), streamExpr)
// A line under the engine operation that has the enclosing method's name.
#define QEN_LOG(level, category, streamExpr) QEN_LOG_AS(level, category, __func__, streamExpr)
