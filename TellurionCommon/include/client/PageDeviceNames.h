#pragma once

#include "IAVCCallbackDispatch.h"

// How the page shows the call client's device lists. Every page writer (the host program's event
// writer, the plug-in's scripting object) shows them through these, so the page reads the same
// names whichever deliverable serves it. Pure functions; any thread.
namespace PageDeviceNames {

// Each device under its name without the " (<id>)" that the engine appends to some names: the
// name is cut where "(<its own id>)" first appears, and what follows is dropped too. A name that
// holds another device's id, or none, is kept whole.
IAVCCallbackDispatch::DeviceMap shownDevices(const IAVCCallbackDispatch::DeviceMap& devices);

// Each monitor as "Monitor <n>", numbered from 1 in the order of the ids; the engine's own names
// are not shown.
IAVCCallbackDispatch::DeviceMap numberedMonitors(const IAVCCallbackDispatch::DeviceMap& monitors);

}  // namespace PageDeviceNames
