// Entry of KVTAHostApp, the native-messaging host that the browser starts: framed JSON on
// standard input and output. The only argument used is the program's own path.
#include "AppController.h"
#include "CrashHandler.h"
#include "CrashHooks.h"
#include "FileSizeLimit.h"
#include "ProgramFolder.h"
#include "StandardStreams.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "VersionFolderLock.h"

#include <cstring>
#include <exception>
#include <memory>

#include <unistd.h>

int main(int argc, char** argv) {
  tl::platform::letWritesPastTheFileSizeLimitFail();
  // Linux hands a program started without arguments one empty argument in their place.
  if (argc <= 0 || argv[0] == nullptr || argv[0][0] == '\0') {
    TL_WARN_LOG("hostapp", "No of arguments can't be null...expecting application path as parameter");
    return 0;
  }
  TL_INFO_LOG("hostapp", "App path: " << argv[0]);
  TL_INFO_LOG("hostapp", "Creating the breakpad dump handler");
  auto crashHandler = std::make_unique<tl::platform::CrashHandler>(
      TLLogger::instance().getLogDirectory(), "KVTAHostApp", &filterCallback, &dumpCallback, nullptr);
  std::set_terminate(&pureCallHandler);
  // A browser that has gone shows up as a failed write, not as a signal that ends us mid-frame.
  hostapp::platform::ignoreBrokenPipeSignal();
  TL_INFO_LOG("hostapp", "Starting the APP: " << ::getpid());
  TLSystemUtility::printSystemInfo();
  // Held until the program ends: the call side is loaded from this folder later, so no clean-up
  // or update may take it away meanwhile. Without it the host still runs.
  tl::VersionFolderLock versionLock;
  const std::string versionFolder = hostapp::platform::programFolder();
  int lockError = 0;
  if (!versionFolder.empty() &&
      versionLock.tryAcquire(versionFolder, tl::VersionFolderLock::Mode::Shared, lockError) !=
          tl::VersionFolderLock::Result::Acquired) {
    TL_WARN_LOG("hostapp", "Cannot mark " << versionFolder << " in use: " << std::strerror(lockError));
  }

  auto controller = std::make_shared<AppController>(argv[0]);
  controller->run();
  controller.reset();
  crashHandler.reset();

  TL_INFO_LOG("hostapp", "Application exit done");
  return 0;
}
