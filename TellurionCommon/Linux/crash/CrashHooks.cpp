/*
 * Logs each step of the host program's crash handling: the filter always lets the dump go ahead,
 * the dump callback reports its result, and the terminate handler aborts.
 */
#include "CrashHooks.h"

#include "TLLogger.h"

#include <cstdlib>

bool filterCallback(void*) {
  TL_INFO_LOG("coredump",
              "Inside filter call back, reverting the control back to breakpad to create crash dump");
  return true;
}

bool dumpCallback(const char* dumpFolder, const char* dumpId, void*, bool succeeded) {
  TL_INFO_LOG("breakpad", "Dump succeeded? " << (succeeded ? "true" : "false") << ", location: "
                                             << dumpFolder << ", dump id: " << dumpId);
  // Passes the dump's own result back to the handler.
  return succeeded;
}

void pureCallHandler() {
  TL_ERROR_LOG("hostapp", "Pure call made...the application will crash!!!");
  std::abort();
}
