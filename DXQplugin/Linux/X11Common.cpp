/*
 * Fills CaptureFrame buffers from XImages as tightly packed BGRX rows, and reads the XFixes cursor
 * image. sizeFrame must run before copyImage, which writes exactly frame.width x frame.height
 * pixels and reads as many from the image.
 */
#include "X11Common.h"

#include <X11/extensions/Xfixes.h>

#include <cstring>

namespace DXQ {
namespace x11 {

void sizeFrame(CaptureFrame& frame, int32_t width, int32_t height) {
  frame.width = width;
  frame.height = height;
  // Rows carry no padding: four bytes per pixel, so a width of 1920 gives a stride of 7680.
  frame.stride = width * 4;
  frame.pixels.resize(static_cast<size_t>(frame.stride) * static_cast<size_t>(height));
}

bool isBgrx(const XImage& image) { return image.bits_per_pixel == 32 && image.byte_order == LSBFirst; }

void copyImage(const XImage& image, CaptureFrame& frame) {
  const bool direct = isBgrx(image);
  for (int32_t y = 0; y < frame.height; ++y) {
    // Source rows step by bytes_per_line, which can exceed width times four, so padding is
    // skipped.
    const char* source = image.data + static_cast<size_t>(y) * static_cast<size_t>(image.bytes_per_line);
    if (direct) {
      std::memcpy(frame.row(y), source, static_cast<size_t>(frame.width) * 4);
      continue;
    }
    uint8_t* out = frame.row(y);
    for (int32_t x = 0; x < frame.width; ++x) {
      // Slow path for other layouts: XGetPixel decodes each pixel, whose low three bytes become B,
      // G, R; the fourth byte is zeroed.
      const unsigned long pixel = XGetPixel(const_cast<XImage*>(&image), x, y);
      out[x * 4] = static_cast<uint8_t>(pixel & 0xFF);
      out[x * 4 + 1] = static_cast<uint8_t>((pixel >> 8) & 0xFF);
      out[x * 4 + 2] = static_cast<uint8_t>((pixel >> 16) & 0xFF);
      out[x * 4 + 3] = 0;
    }
  }
}

std::optional<CursorImage> readCursor(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  if (!display || !XFixesQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
  // The deleter frees the XFixes image on every return path.
  std::unique_ptr<XFixesCursorImage, decltype(&XFree)> image(XFixesGetCursorImage(display),
                                                             reinterpret_cast<int (*)(void*)>(&XFree));
  // A zero-sized cursor counts as no cursor.
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  CursorImage cursor;
  cursor.x = image->x;
  cursor.y = image->y;
  cursor.width = image->width;
  cursor.height = image->height;
  cursor.xHot = image->xhot;
  cursor.yHot = image->yhot;
  const size_t count = static_cast<size_t>(image->width) * image->height;
  cursor.argb.resize(count);
  // Xlib hands 32-bit pixels in longs.
  for (size_t i = 0; i < count; ++i) cursor.argb[i] = static_cast<uint32_t>(image->pixels[i]);
  return cursor;
}

}  // namespace x11
}  // namespace DXQ
