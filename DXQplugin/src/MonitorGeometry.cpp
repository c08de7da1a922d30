/*
 * Finds the monitor a rectangle belongs to in one pass over the list. It keeps the monitor sharing
 * the most area with the rectangle. Only while neither candidate overlaps does it compare squared
 * gap distances. Strict comparisons keep the earlier monitor on ties.
 */
#include "MonitorGeometry.h"

#include <algorithm>
#include <cstdint>

namespace DXQ {
namespace {

// Pixels the two rectangles share; 0 when apart.
int64_t overlap(const RECT& a, const RECT& b) {
  const int64_t width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const int64_t height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// Squared distance between the rectangles' nearest points.
int64_t distance(const RECT& a, const RECT& b) {
  // Horizontal gap, positive only when the rectangles lie apart along x; e.g. a.right 100 and
  // b.left 130 give 30.
  const int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
  const int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

const MonitorDescription* nearestMonitor(const RECT& rect, const std::vector<MonitorDescription>& monitors) {
  const MonitorDescription* best = nullptr;
  for (const MonitorDescription& monitor : monitors) {
    // The first monitor is taken without a check, so a non-empty list never answers null, even
    // when nothing overlaps.
    if (!best) {
      best = &monitor;
      continue;
    }
    const int64_t shared = overlap(rect, monitor.rect);
    const int64_t bestShared = overlap(rect, best->rect);
    if (shared > bestShared ||
        (shared == 0 && bestShared == 0 && distance(rect, monitor.rect) < distance(rect, best->rect))) {
      best = &monitor;
    }
  }
  return best;
}

}  // namespace DXQ
