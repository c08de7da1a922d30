#include "ExitCodes.h"
#include "TLLogger.h"
#include "UpdateProcess.h"

int main(int argc, char** argv) {
  TL_INFO_LOG("update", "Application started");
  int result = 0;
  {
    UpdateProcess process(argc, argv);
    result = process.exec();
    TL_INFO_LOG("update", "Application exited");
  }
  return broker::exitStatusFor(result);
}
