#include "FrameTools.h"

#include "PictureRecycler.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Copies `pixels` pixels of four bytes to three: the first three bytes of each, in order. Four
// bytes a pixel, each write overlapping the next pixel's first byte: one move instead of three.
// The last pixel is copied bytewise so no write passes the row's end.
void dropUnusedBytesScalar(const uint8_t* in, uint8_t* out, int32_t pixels) {
  for (int32_t x = 0; x + 1 < pixels; ++x, in += 4, out += 3) std::memcpy(out, in, 4);
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

#if defined(__x86_64__)
// Sixteen pixels a step in SSE registers (every x86-64 server of the last fifteen years has
// SSSE3; checked at run time): four loads, a shuffle each, three stores. Answers the pixels done;
// the rest, fewer than sixteen, are left to the scalar loop.
__attribute__((target("ssse3"))) int32_t dropUnusedBytesSsse3(const uint8_t* in, uint8_t* out, int32_t pixels) {
  constexpr int32_t kStep = 16;
  // Each group of four pixels packed into its low twelve bytes.
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t done = 0;
  for (; done + kStep <= pixels; done += kStep, in += 4 * kStep, out += 3 * kStep) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), pack);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), pack);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)), pack);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48)), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  return done;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

// One row of BGRX pixels to FreeImage's BGR; `pixels` is at least 1.
void dropUnusedBytes(const uint8_t* in, uint8_t* out, int32_t pixels) {
  int32_t done = 0;
#if defined(__x86_64__)
  if (kHasSsse3) done = dropUnusedBytesSsse3(in, out, pixels);
  if (done == pixels) return;
#endif
  dropUnusedBytesScalar(in + 4 * static_cast<size_t>(done), out + 3 * static_cast<size_t>(done), pixels - done);
}

}  // namespace

void PictureDeleter::operator()(FIBITMAP* picture) const {
  if (recycler) {
    recycler->give(picture);
  } else {
    FreeImage_Unload(picture);
  }
}

Picture frameToPicture(const FrameView& frame, const std::shared_ptr<PictureRecycler>& recycler) {
  Picture picture(recycler ? recycler->take(frame.width, frame.height) : FreeImage_Allocate(frame.width, frame.height, 24),
                  PictureDeleter{recycler});
  if (!picture || frame.width <= 0) return picture;
  // Rows by address (FreeImage's bottom row first), not by a library call per row.
  BYTE* const bits = FreeImage_GetBits(picture.get());
  const size_t pitch = FreeImage_GetPitch(picture.get());
  for (int32_t y = 0; y < frame.height; ++y) {
    dropUnusedBytes(frame.row(y), bits + static_cast<size_t>(frame.height - 1 - y) * pitch, frame.width);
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

void drawCursor(const FrameView& frame, const CursorImage& cursor, int32_t x, int32_t y) {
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
