#pragma once

#include <cstdint>
#include <vector>

#include "TLRect.h"

struct FIBITMAP;

namespace DXQ {

// One changed region of a picture, in pixels from its top-left corner: rows top .. bottom - 1,
// columns left .. right - 1.
using DirtyRect = ::TLRect;

// Runs of changed rows closer than this, whose left and right edges lie this close, are sent as
// one region: each region costs a JPEG picture of its own in the update.
constexpr int32_t kDirtyRectMergeDistance = 100;

// The regions in which `current` differs from `previous`, top to bottom, nearby runs merged by
// addDirtyRect. Both must be 24-bit FreeImage pictures (rows bottom-up, 3 bytes a pixel); neither
// is released. Pictures of different sizes or depths are never compared: the answer is then one
// region over the whole current picture, so the caller sends it whole. A single changed pixel
// gives a one-pixel region. Keeps no state: any number of threads may call it.
[[nodiscard]] std::vector<DirtyRect> computeDirtyRects(FIBITMAP* current, FIBITMAP* previous);

// Appends `region` to `list`, or merges it into the list's last region when the gap of unchanged
// rows between them and the distances of both left and both right edges are each below
// kDirtyRectMergeDistance.
void addDirtyRect(std::vector<DirtyRect>& list, const DirtyRect& region);

}  // namespace DXQ
