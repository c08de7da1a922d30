#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A 32-bit image, pixels as 0xAARRGGBB words, rows top to bottom. Loaded images hold straight
// alpha until premultiply(); canvases and everything drawn onto them hold premultiplied alpha,
// the form a per-pixel-alpha window takes.
//
// Thread: a value; load() may run on several threads at once.
class DSImage {
 public:
  DSImage() = default;
  // A transparent image of that size.
  DSImage(int width, int height);

  // Loads a PNG (or any format the image library reads) as 32 bits per pixel; an empty image when
  // the file is missing or unreadable.
  static DSImage load(const std::string& path);

  bool empty() const { return mWidth <= 0 || mHeight <= 0; }
  int width() const { return mWidth; }
  int height() const { return mHeight; }
  uint32_t pixel(int x, int y) const { return mPixels[static_cast<size_t>(y) * mWidth + x]; }
  const std::vector<uint32_t>& pixels() const { return mPixels; }

  // Each colour value v becomes v * a / 255, truncated; alpha stays.
  void premultiply();
  // Draws the top-left w by h part of a premultiplied source at (x, y), source over; parts
  // outside either image are skipped.
  void draw(const DSImage& source, int x, int y, int w, int h);

 private:
  int mWidth = 0;
  int mHeight = 0;
  std::vector<uint32_t> mPixels;
};
