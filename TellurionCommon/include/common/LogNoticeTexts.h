#pragma once

#include <cstdint>
#include <string>

// The texts every log back end (TLLog, the kits' FBLog and WQF files, the SDK's QENLog) writes
// about its own file; each back end wraps them in a line of its own format. The file itself
// (tl::platform::LogFile) keeps the count: the line that would pass the size limit is replaced by
// the limit line, and every later line is dropped.

// "Log file size limit of N bytes reached, later lines are dropped".
std::string logLimitMessage(uint64_t limitBytes);
// "N log lines were dropped because the log file could not be written".
std::string logLinesDroppedMessage(uint64_t droppedLines);
// "The log file could not be marked as in use (<reason>); the log clean-up may delete it".
std::string logNotMarkedInUseMessage(int error);
