#include "FrameTools.h"

#include "PictureRecycler.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>

namespace DXQ {
namespace {

// Premultiplied ARGB over an opaque pixel.
void blend(uint8_t* pixel, uint32_t argb) {
  const uint32_t alpha = argb >> 24;
  if (alpha == 0) return;
  const uint32_t keep = 255 - alpha;
  pixel[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (argb & 0xFF) + (pixel[0] * keep + 127) / 255));
  pixel[1] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 8) & 0xFF) + (pixel[1] * keep + 127) / 255));
  pixel[2] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 16) & 0xFF) + (pixel[2] * keep + 127) / 255));
}

}  // namespace

void PictureDeleter::operator()(FIBITMAP* picture) const {
  if (recycler) {
    recycler->give(picture);
  } else {
    FreeImage_Unload(picture);
  }
}

Picture frameToPicture(const CaptureFrame& frame, const std::shared_ptr<PictureRecycler>& recycler) {
  Picture picture(recycler ? recycler->take(frame.width, frame.height) : FreeImage_Allocate(frame.width, frame.height, 24),
                  PictureDeleter{recycler});
  if (!picture) return picture;
  for (int32_t y = 0; y < frame.height; ++y) {
    const uint8_t* in = frame.row(y);
    BYTE* out = FreeImage_GetScanLine(picture.get(), frame.height - 1 - y);
    // Four bytes a pixel, each write overlapping the next pixel's first byte: one move instead
    // of three. The row's last pixel is copied bytewise so no write passes the row's end.
    for (int32_t x = 0; x + 1 < frame.width; ++x, in += 4, out += 3) std::memcpy(out, in, 4);
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
  return picture;
}

Picture scalePicture(Picture picture, int32_t width, int32_t height) {
  if (!picture) return picture;
  if (static_cast<int32_t>(FreeImage_GetWidth(picture.get())) == width &&
      static_cast<int32_t>(FreeImage_GetHeight(picture.get())) == height) {
    // At scale 1 the filter reproduces its input; skipping it spares a whole pass per frame.
    return picture;
  }
  return Picture(FreeImage_Rescale(picture.get(), width, height, FILTER_CATMULLROM));
}

void drawCursor(CaptureFrame& frame, const CursorImage& cursor, int32_t x, int32_t y) {
  const int32_t originX = x - cursor.xHot;
  const int32_t originY = y - cursor.yHot;
  for (int32_t cy = 0; cy < cursor.height; ++cy) {
    const int32_t row = originY + cy;
    if (row < 0 || row >= frame.height) continue;
    for (int32_t cx = 0; cx < cursor.width; ++cx) {
      const int32_t column = originX + cx;
      if (column < 0 || column >= frame.width) continue;
      blend(frame.row(row) + column * 4, cursor.argb[static_cast<size_t>(cy) * cursor.width + cx]);
    }
  }
}

}  // namespace DXQ
