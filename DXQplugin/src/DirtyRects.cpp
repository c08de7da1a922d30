#include "DirtyRects.h"

#include <FreeImage.h>

#include <cstdlib>
#include <cstring>

namespace DXQ {
namespace {

constexpr unsigned kBytesPerPixel = 3;

// Index of the first differing byte of two rows of `length` bytes (which do differ).
size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t length) {
  size_t i = 0;
  // Eight bytes a step: in a changed row the difference is usually far from its start.
  for (; i + 8 <= length; i += 8) {
    uint64_t wa = 0;
    uint64_t wb = 0;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if (wa != wb) break;
  }
  while (a[i] == b[i]) ++i;
  return i;
}

// Index of the last differing byte of two rows of `length` bytes (which do differ).
size_t lastDifference(const uint8_t* a, const uint8_t* b, size_t length) {
  size_t end = length;
  for (; end >= 8; end -= 8) {
    uint64_t wa = 0;
    uint64_t wb = 0;
    std::memcpy(&wa, a + end - 8, 8);
    std::memcpy(&wb, b + end - 8, 8);
    if (wa != wb) break;
  }
  size_t i = end - 1;
  while (a[i] == b[i]) --i;
  return i;
}

struct Run {
  bool open = false;
  int32_t minX = 0;
  int32_t maxX = 0;
  int32_t firstRow = 0;  // top-down row of the run's first changed row
  int32_t lastRow = 0;   // top-down row of its last changed row
};

}  // namespace

void addDirtyRect(std::vector<DirtyRect>& list, const DirtyRect& region) {
  if (!list.empty()) {
    DirtyRect& last = list.back();
    if (std::abs(last.left - region.left) < kDirtyRectMergeDistance &&
        std::abs(last.right - region.right) < kDirtyRectMergeDistance &&
        std::abs(last.bottom - region.top) < kDirtyRectMergeDistance) {
      last = DirtyRect{.left = std::min(last.left, region.left),
                       .top = last.top,
                       .right = std::max(last.right, region.right),
                       .bottom = region.bottom};
      return;
    }
  }
  list.push_back(region);
}

std::vector<DirtyRect> computeDirtyRects(FIBITMAP* current, FIBITMAP* previous) {
  std::vector<DirtyRect> list;
  if (!current) return list;
  const auto width = static_cast<int32_t>(FreeImage_GetWidth(current));
  const auto height = static_cast<int32_t>(FreeImage_GetHeight(current));
  if (width <= 0 || height <= 0) return list;
  if (!previous || FreeImage_GetBPP(current) != 24 || FreeImage_GetBPP(previous) != 24 ||
      FreeImage_GetWidth(previous) != FreeImage_GetWidth(current) ||
      FreeImage_GetHeight(previous) != FreeImage_GetHeight(current)) {
    // Comparing rows of different lengths would read past the smaller picture.
    list.push_back(DirtyRect{.left = 0, .top = 0, .right = width, .bottom = height});
    return list;
  }
  const size_t rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
  // Rows are compared in memory order (FreeImage keeps the bottom row first), which the
  // prefetcher follows far better than the top-down order; the runs are then formed top-down.
  struct Span {
    int32_t left = -1;  // -1: the row is unchanged
    int32_t right = -1;
  };
  std::vector<Span> spans(static_cast<size_t>(height));
  // Rows by address: a library call per row and picture costs more than comparing a short row.
  const BYTE* currentBits = FreeImage_GetBits(current);
  const BYTE* previousBits = FreeImage_GetBits(previous);
  const size_t currentPitch = FreeImage_GetPitch(current);
  const size_t previousPitch = FreeImage_GetPitch(previous);
  for (int32_t scanLine = 0; scanLine < height; ++scanLine) {
    const BYTE* a = currentBits + static_cast<size_t>(scanLine) * currentPitch;
    const BYTE* b = previousBits + static_cast<size_t>(scanLine) * previousPitch;
    if (std::memcmp(a, b, rowBytes) == 0) continue;
    // The run's columns are those of its leftmost and rightmost changed pixels over all its
    // rows, so only the outermost differences of each row matter.
    spans[static_cast<size_t>(height - 1 - scanLine)] =
        Span{static_cast<int32_t>(firstDifference(a, b, rowBytes) / kBytesPerPixel),
             static_cast<int32_t>(lastDifference(a, b, rowBytes) / kBytesPerPixel)};
  }
  Run run;
  auto closeRun = [&] {
    addDirtyRect(list,
                 DirtyRect{.left = run.minX, .top = run.firstRow, .right = run.maxX + 1, .bottom = run.lastRow + 1});
    run.open = false;
  };
  for (int32_t row = 0; row < height; ++row) {
    const Span& span = spans[static_cast<size_t>(row)];
    if (span.left < 0) {
      if (run.open) closeRun();
      continue;
    }
    if (!run.open) {
      run = Run{true, span.left, span.right, row, row};
    } else {
      run.minX = std::min(run.minX, span.left);
      run.maxX = std::max(run.maxX, span.right);
      run.lastRow = row;
    }
  }
  if (run.open) closeRun();
  return list;
}

}  // namespace DXQ
