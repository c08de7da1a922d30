#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TLRect.h"

namespace DXQ {

// A monitor rectangle in virtual-screen pixels; right and bottom exclusive.
using RECT = ::TLRect;

// The pixels of a captured picture in CaptureFrame's layout, lent by whoever holds them (a frame,
// a shared-memory image) for as long as that one says; not owned.
struct FrameView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes from one row to the next
  uint8_t* pixels = nullptr;

  uint8_t* row(int32_t y) const { return pixels + static_cast<size_t>(y) * static_cast<size_t>(stride); }
};

// One captured picture: rows top-down, 4 bytes a pixel in the order blue, green, red, unused.
struct CaptureFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes from one row to the next
  std::vector<uint8_t> pixels;

  uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(stride); }
  const uint8_t* row(int32_t y) const {
    return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
  }
  // Valid until the frame is resized or destroyed.
  FrameView view() { return FrameView{width, height, stride, pixels.data()}; }
};

// The mouse cursor as the screen shows it: position of its hot spot in root coordinates and an
// image of premultiplied ARGB pixels (one uint32_t each, rows top-down).
struct CursorImage {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t xHot = 0;
  int32_t yHot = 0;
  std::vector<uint32_t> argb;
};

// One monitor as the display system reports it: its device name and rectangle.
struct MonitorDescription {
  std::string device;
  RECT rect;
};

}  // namespace DXQ
