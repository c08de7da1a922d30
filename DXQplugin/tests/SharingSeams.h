#pragma once

// Seams of the sharing threads' tests, put between the plug-in's code and the system at link time
// (DXQPlugin_test links with --wrap=XRRGetMonitors): they hold a thread at a real call, a moment
// that real parts give only by chance. Nothing changes for a call no test armed.
#include <functional>

namespace sharingseams {

// Runs `action` on the thread that makes the next monitor look-up (XRRGetMonitors, which the
// monitor listing of the sharing threads makes), just before it, once. Any thread.
void beforeNextMonitorLookUp(std::function<void()> action);

}  // namespace sharingseams
