/*
 * Holds an image as 32-bit packed pixels (alpha in the top byte, then red, green and blue), stored
 * row by row from the top. load() reads a file through FreeImage under a process-wide lock,
 * converts it to 32 bits and reverses the library's bottom-up row order. premultiply() scales each
 * colour byte by its alpha. draw() composites another image onto this one with the premultiplied
 * "over" formula, so its source's colours are expected to be premultiplied already.
 */
#include "DSImage.h"

#include <FreeImage.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {
using Bitmap = std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)>;

// The image library's plug-in table is set up lazily and without a lock.
std::mutex& libraryMutex() {
  // A function-local static is built on the first call, and C++ builds it only once even when
  // threads race, so the lock exists whenever load() first runs.
  static std::mutex mutex;
  return mutex;
}

// Gives one byte of a packed pixel: shift 24 is alpha, 16 red, 8 green and 0 blue.
uint32_t channel(uint32_t value, int shift) { return (value >> shift) & 0xFFu; }
}  // namespace

// Negative sizes become 0. Every pixel starts at 0, which is black with alpha 0.
DSImage::DSImage(int width, int height)
    : mWidth(std::max(width, 0)),
      mHeight(std::max(height, 0)),
      mPixels(static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight), 0u) {}

DSImage DSImage::load(const std::string& path) {
  std::lock_guard<std::mutex> lock(libraryMutex());
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  // The file's contents decide the format first; the file name is consulted only when the contents
  // don't.
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
  // Every failure below also returns a default-constructed image rather than throwing.
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) return DSImage();
  Bitmap loaded(FreeImage_Load(format, path.c_str(), 0), &FreeImage_Unload);
  if (!loaded) return DSImage();
  Bitmap converted(FreeImage_ConvertTo32Bits(loaded.get()), &FreeImage_Unload);
  if (!converted) return DSImage();
  const int width = static_cast<int>(FreeImage_GetWidth(converted.get()));
  const int height = static_cast<int>(FreeImage_GetHeight(converted.get()));
  DSImage image(width, height);
  for (int y = 0; y < height; ++y) {
    // The library stores rows bottom-up.
    const BYTE* line = FreeImage_GetScanLine(converted.get(), height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const BYTE* p = line + 4 * x;
      image.mPixels[static_cast<size_t>(y) * width + x] =
          (uint32_t{p[FI_RGBA_ALPHA]} << 24) | (uint32_t{p[FI_RGBA_RED]} << 16) |
          (uint32_t{p[FI_RGBA_GREEN]} << 8) | uint32_t{p[FI_RGBA_BLUE]};
    }
  }
  return image;
}

void DSImage::premultiply() {
  for (uint32_t& value : mPixels) {
    const uint32_t alpha = channel(value, 24);
    uint32_t out = alpha << 24;
    for (int shift : {16, 8, 0}) {
      // Truncates the result: red 200 with alpha 128 gives 200*128/255.0 = 100.39, stored as 100.
      // Alpha itself is kept unchanged.
      out |= static_cast<uint32_t>(channel(value, shift) * alpha / 255.0) << shift;
    }
    value = out;
  }
}

void DSImage::draw(const DSImage& source, int x, int y, int w, int h) {
  // The source is always read from its top-left corner, and a w or h below 1 draws nothing.
  const int columns = std::min({w, source.mWidth});
  const int rows = std::min({h, source.mHeight});
  for (int sy = 0; sy < rows; ++sy) {
    const int dy = y + sy;
    // Rows and columns falling outside this image are skipped one by one, so a partly off-image
    // source is clipped.
    if (dy < 0 || dy >= mHeight) continue;
    for (int sx = 0; sx < columns; ++sx) {
      const int dx = x + sx;
      if (dx < 0 || dx >= mWidth) continue;
      const uint32_t src = source.mPixels[static_cast<size_t>(sy) * source.mWidth + sx];
      uint32_t& dst = mPixels[static_cast<size_t>(dy) * mWidth + dx];
      const uint32_t keep = 255u - channel(src, 24);
      uint32_t out = 0;
      for (int shift : {24, 16, 8, 0}) {
        // The source is added to the destination scaled by 255 minus the source alpha, rounded by
        // +127. Red 100 at alpha 128 over red 200: keep is 127, (200*127+127)/255 = 100, so the
        // sum is 200. The min caps any sum above 255.
        const uint32_t value = channel(src, shift) + (channel(dst, shift) * keep + 127u) / 255u;
        out |= std::min(value, 255u) << shift;
      }
      dst = out;
    }
  }
}
