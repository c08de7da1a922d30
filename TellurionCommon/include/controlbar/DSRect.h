#pragma once

// A rectangle in root-window (virtual-screen) pixels: left/top inclusive, right/bottom exclusive.
struct DSRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const DSRect& other) const {
    return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
  }
};
