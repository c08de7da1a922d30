#pragma once

#include "KitLogWriter.h"

namespace DXQ {

// The content-sharing plug-in's log: the process-wide "WQF-<start time>.log" file in the per-user
// company folder. Only an explicit start opens a file (the kit's start hook, the plug-in object);
// lines while none is open are dropped. Never destroyed: the kit and the sharing threads may log
// until the process ends.
inline KitLogWriter& wqfLog() {
  static KitLogWriter* const log =
      new KitLogWriter(KitLogWriter::kWQF);
  return *log;
}

}  // namespace DXQ

// One line into the process-wide log, naming the calling source file and line. `level` is
// "info", "warn", "error", ...; `source` is the category column; `function` is written as given.
#define DXQ_LOG(level, source, function, message) \
  ::DXQ::wqfLog().log((level), (source), (message), __FILE__, __LINE__, (function))
