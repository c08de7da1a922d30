#pragma once

// Level of one log line; the value indexes the name table, so only these six exist.
enum TLLogLevel : int {
  TL_TRACE = 0,
  TL_DEBUG = 1,
  TL_INFO = 2,
  TL_WARN = 3,
  TL_ERROR = 4,
  TL_FATAL = 5,
};

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
const char* tlLogLevelName(TLLogLevel level);
