#pragma once

#include "DSRect.h"

#include <cstdint>
#include <functional>
#include <string>

// One display monitor as the X server's RandR extension reports it.
struct DSMonitorRecord {
  uintptr_t handle = 0;  // the monitor's name atom
  std::string name;      // the RandR monitor name, e.g. "DP-1"
  DSRect monitor;        // in root-window coordinates
  DSRect work;           // the same rectangle: X has no per-monitor work area
  bool primary = false;
};

// Calls proc once per active monitor, in the server's order, until proc returns false. False when
// the monitors cannot be queried (no display, or the server lacks RandR 1.5).
// Thread: any; opens and closes a connection of its own.
[[nodiscard]] bool enumerateDisplayMonitors(const std::function<bool(const DSMonitorRecord&)>& proc);
