#pragma once

// Seams of the sharing threads' tests, put between the plug-in's code and the system at link time
// (DXQPlugin_test links with --wrap of XRRGetMonitors, XShmQueryVersion and XShmGetImage): they
// hold a thread at a real call, or change what it answers, at a moment that real parts give only
// by chance. Nothing changes for a call no test armed. Any thread may arm or disarm them.
#include <functional>
#include <thread>

namespace sharingseams {

// Runs `action` on the thread that makes the next monitor look-up (XRRGetMonitors, which the
// monitor listing of the sharing threads makes), just before it, once.
void beforeNextMonitorLookUp(std::function<void()> action);

// While on, every monitor look-up answers no monitor at all, as a display without one would.
void answerNoMonitors(bool on);

// Runs `action` just before the next screen source that `thread` opens (XShmQueryVersion, which
// each opening asks), once. A sharing thread opens one for the monitor it selects, then one for
// the capture engine of a window share.
void beforeNextScreenSourceOn(std::thread::id thread, std::function<void()> action);

// Runs `action` on the thread that makes the next screen grab (XShmGetImage), just before it, once.
void beforeNextScreenGrab(std::function<void()> action);

}  // namespace sharingseams
