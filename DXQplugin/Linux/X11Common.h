#pragma once

#include "CaptureTypes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

// What the X11 sources of the content-sharing plug-in share: ways to copy an image into our frame
// type and to read the cursor. (Their connections come from tlx11::connect, whose failed requests
// only fail the call that made them.)
namespace DXQ {
namespace x11 {

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImageHandle = std::unique_ptr<XImage, ImageDeleter>;

// Whether the image's pixels are BGRX already, four bytes each: it can then be read in place.
bool isBgrx(const XImage& image);

// Copies the image's first frame.width x frame.height pixels as BGRX into the frame (already sized).
void copyImage(const XImage& image, CaptureFrame& frame);

// Sizes the frame for width x height BGRX pixels.
void sizeFrame(CaptureFrame& frame, int32_t width, int32_t height);

// The cursor when the server has XFixes and shows one.
std::optional<CursorImage> readCursor(Display* display);

}  // namespace x11
}  // namespace DXQ
