#pragma once

#include <algorithm>
#include <cstdint>

// A rectangle in pixels: columns left .. right - 1, rows top .. bottom - 1 (right and bottom
// exclusive). The one rectangle of the control bar and the capture code, so that a brace list
// reads the same wherever it appears; the user's type name says the coordinate space (root-window
// pixels for monitors and windows, a picture's own pixels for its changed regions). Where the
// values alone do not make the order plain, name the fields (`TLRect{.left = x, .top = y, ...}`):
// the compiler then checks them against this order.
struct TLRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
  // Edges may coincide; an empty `inner` still has to lie within these bounds.
  bool contains(const TLRect& inner) const {
    return inner.left >= left && inner.top >= top && inner.right <= right && inner.bottom <= bottom;
  }
  // Empty (width or height not above 0) when the two do not overlap.
  TLRect intersection(const TLRect& other) const {
    return TLRect{.left = std::max(left, other.left),
                  .top = std::max(top, other.top),
                  .right = std::min(right, other.right),
                  .bottom = std::min(bottom, other.bottom)};
  }
  bool operator==(const TLRect& other) const {
    return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
  }
};
