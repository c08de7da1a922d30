/*
 * Builds the texts of the log's own notices: the size limit reached, lines dropped because writing
 * failed, and a file that could not be marked as in use.
 */
#include "LogNoticeTexts.h"

#include <cstring>

std::string logLimitMessage(uint64_t limitBytes) {
  return "Log file size limit of " + std::to_string(limitBytes) + " bytes reached, later lines are dropped";
}

std::string logLinesDroppedMessage(uint64_t droppedLines) {
  return std::to_string(droppedLines) + " log lines were dropped because the log file could not be written";
}

std::string logNotMarkedInUseMessage(int error) {
  return "The log file could not be marked as in use (" + std::string(std::strerror(error)) +
         "); the log clean-up may delete it";
}
