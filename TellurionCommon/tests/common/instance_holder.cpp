// A second process for the instance-guard and logger tests.
//   instance_holder hold   take "TellurionMutex", print "held" or "refused", then wait for stdin EOF
//   instance_holder probe  print "running" or "free" (isAnotherInstanceRunning)
//   instance_holder log    write one line and exit (the logger then writes its closing line)
#include "InstanceService.h"
#include "TLLogger.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "log") {
    TL_INFO_LOG("test", "one line");
    std::cout << TLLogger::instance().getLogFilePath() << std::endl;
    return 0;
  }
  InstanceService service;
  if (mode == "probe") {
    std::cout << (service.isAnotherInstanceRunning() ? "running" : "free") << std::endl;
    return 0;
  }
  if (mode == "hold") {
    bool held = service.start();
    std::cout << (held ? "held" : "refused") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    service.stop();
    return held ? 0 : 1;
  }
  return 2;
}
