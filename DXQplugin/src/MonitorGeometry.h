#pragma once

#include "CaptureTypes.h"

#include <vector>

namespace DXQ {

// The monitor a rectangle lies on: the one with the largest share of it, else the nearest one;
// the first on a tie. Null when there is no monitor.
const MonitorDescription* nearestMonitor(const RECT& rect, const std::vector<MonitorDescription>& monitors);

}  // namespace DXQ
