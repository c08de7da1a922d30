/*
 * Turns 8-bit ARGB colours into pixel values for a visual's channel masks, and describes a buffer
 * of 32-bit words as a ZPixmap XImage in host byte order.
 */
#include "XPixelLayout.h"

#include <X11/Xlib.h>

namespace {
bool hostIsLittleEndian() {
  const uint16_t probe = 1;
  return *reinterpret_cast<const unsigned char*>(&probe) == 1;
}
}  // namespace

// shift is the mask's lowest set bit and bits the run of ones above it: 0xF800 gives shift 11,
// bits 5; a zero mask leaves both as initialised.
XPixelLayout::Channel::Channel(unsigned long mask) {
  if (mask == 0) return;
  while (((mask >> shift) & 1u) == 0) ++shift;
  while (((mask >> (shift + bits)) & 1u) != 0) ++bits;
}

// Scales 8 bits to the channel's width: with 5 bits, 0xFF becomes 0x1F, placed at shift 11 as
// 0xF800; with 10 bits, the value is shifted up by 2.
unsigned long XPixelLayout::Channel::place(uint32_t value) const {
  if (bits == 0) return 0;
  return (bits >= 8 ? value << (bits - 8) : value >> (8 - bits)) << shift;
}

// Alpha is kept only for depth 32 with colours in exactly the low 24 bits, leaving the top byte
// free for it.
XPixelLayout::XPixelLayout(unsigned long redMask, unsigned long greenMask, unsigned long blueMask, int depth)
    : mRedMask(redMask),
      mGreenMask(greenMask),
      mBlueMask(blueMask),
      mDepth(depth),
      mRed(redMask),
      mGreen(greenMask),
      mBlue(blueMask),
      mAlphaChannel(depth == 32 && (redMask | greenMask | blueMask) == 0x00FFFFFFul) {}

unsigned long XPixelLayout::pixel(uint32_t argb) const {
  unsigned long value = mRed.place((argb >> 16) & 0xFFu) | mGreen.place((argb >> 8) & 0xFFu) |
                        mBlue.place(argb & 0xFFu);
  if (mAlphaChannel) value |= argb & 0xFF000000u;
  return value;
}

// image.data points into words without a copy, so words must hold width*height entries and outlive
// the image; false when XInitImage rejects the fields.
bool XPixelLayout::describe(std::vector<uint32_t>& words, int width, int height, XImage& image) const {
  image = XImage{};
  image.width = width;
  image.height = height;
  image.format = ZPixmap;
  image.data = reinterpret_cast<char*>(words.data());
  image.byte_order = hostIsLittleEndian() ? LSBFirst : MSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = image.byte_order;
  image.bitmap_pad = 32;
  image.depth = mDepth;
  image.bytes_per_line = width * 4;
  image.bits_per_pixel = 32;
  image.red_mask = mRedMask;
  image.green_mask = mGreenMask;
  image.blue_mask = mBlueMask;
  return XInitImage(&image) != 0;
}
