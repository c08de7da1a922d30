#include "ExitCodes.h"
#include "FileSizeLimit.h"
#include "TLLogger.h"
#include "UpdateProcess.h"

int main(int argc, char** argv) {
  // A write past the file size limit fails: the extraction reports it and the staging folder is
  // cleared on the way out.
  tl::platform::letWritesPastTheFileSizeLimitFail();
  TL_INFO_LOG("update", "Application started");
  int result = 0;
  {
    UpdateProcess process(argc, argv);
    result = process.exec();
    TL_INFO_LOG("update", "Application exited");
  }
  // The steps answer every outcome, -1 (a folder that cannot be entered) included, and leave the
  // ending to here: on the way, the objects of the run (the staging folder) are undone.
  return broker::exitStatusFor(result);
}
