#pragma once

#include "CrashHandler.h"

#include <functional>
#include <memory>
#include <string>

namespace tl::platform {

// The crash handler of a plug-in library, shared by all its objects in the browser's process: the
// first caller installs it, the last holder gone removes it (before the library can be unloaded,
// so no signal action points into unmapped code). `dumpFolder` is asked only when a handler is
// installed. Any thread may call it; each library linking this gets its own handler.
std::shared_ptr<CrashHandler> sharedCrashHandler(const std::function<std::string()>& dumpFolder,
                                                 const std::string& programName,
                                                 CrashHandler::DumpCallback dumpCallback);

}  // namespace tl::platform
