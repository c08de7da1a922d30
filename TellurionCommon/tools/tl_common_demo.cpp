// Shows the common services at work: writes the system report into a new log file, takes and
// releases "TellurionMutex", runs tasks on the worker pool, cleans up old logs, and prints where
// the log went and what it holds.
#include "InstanceService.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "TLThreadPool.h"
#include "TLUtility.h"

#include <future>
#include <iostream>

int main() {
  TLLogger& logger = TLLogger::instance();
  TLSystemUtility::printSystemInfo();

  InstanceService guard;
  const char* guardState = "held by another instance";
  if (!guard.isAnotherInstanceRunning()) {
    switch (guard.start()) {
      case InstanceService::StartResult::Acquired:
        guardState = "taken";
        break;
      case InstanceService::StartResult::HeldElsewhere:
        break;
      case InstanceService::StartResult::NoLock:
        guardState = "cannot be made here";
        break;
    }
  }
  std::cout << "TellurionMutex: " << guardState << "\n";

  std::promise<std::string> answer;
  {
    TLThreadPool pool;
    pool.post([&] {
      Json::Value params(Json::objectValue);
      params["pluginVersion"] = "demo";
      std::string text;
      TLUtility::constructJsonToSring("ui", "event", "pong", params, text);
      answer.set_value(text);
    });
    std::cout << "worker pool answered: " << answer.get_future().get() << "\n";
  }
  TLSystemUtility::cleanUpLogs(logger.getLogDirectory());
  guard.stop();

  std::cout << "log file: " << logger.getLogFilePath() << "\n";
  return 0;
}
