#include "LogNoticeTexts.h"

std::string logLimitMessage(uint64_t limitBytes) {
  return "Log file size limit of " + std::to_string(limitBytes) + " bytes reached, later lines are dropped";
}

std::string logLinesDroppedMessage(uint64_t droppedLines) {
  return std::to_string(droppedLines) + " log lines were dropped because the log file could not be written";
}
