/*
 * Hands out one crash handler per library, kept alive only by its callers' shared pointers, so a
 * later call builds a new one once every earlier holder is gone.
 */
#include "SharedCrashHandler.h"

#include <mutex>

namespace tl::platform {

std::shared_ptr<CrashHandler> sharedCrashHandler(const std::function<std::string()>& dumpFolder,
                                                 const std::string& programName,
                                                 CrashHandler::DumpCallback dumpCallback) {
  static std::mutex mutex;
  static std::weak_ptr<CrashHandler> current;  // guarded by mutex
  std::lock_guard<std::mutex> lock(mutex);
  // Empty once no caller holds it; the mutex keeps two first callers from installing two handlers.
  std::shared_ptr<CrashHandler> handler = current.lock();
  if (!handler) {
    handler = std::make_shared<CrashHandler>(dumpFolder(), programName, nullptr, dumpCallback, nullptr);
    current = handler;
  }
  return handler;
}

}  // namespace tl::platform
