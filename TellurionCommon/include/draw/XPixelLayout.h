#pragma once

#include <cstdint>
#include <vector>

// Xlib's image description, declared here so that this header needs no X header.
struct _XImage;

// Where a TrueColor visual puts the red, green and blue of a pixel, so 0xAARRGGBB colours can be
// handed to the server as that visual's pixel values.
//
// Thread: a value.
class XPixelLayout {
 public:
  // The visual's colour masks and depth.
  XPixelLayout(unsigned long redMask, unsigned long greenMask, unsigned long blueMask, int depth);

  // The visual's pixel for an 0x00RRGGBB colour (alpha kept only in a 32-bit visual with an alpha
  // byte, which carries it to a compositing manager).
  unsigned long pixel(uint32_t argb) const;
  int depth() const { return mDepth; }

  // Describes `words` (width * height pixel values, rows top-down) as a ZPixmap image in this
  // layout, for XPutImage. The image points into `words`, which must outlive it. False when Xlib
  // refuses the description.
  [[nodiscard]] bool describe(std::vector<uint32_t>& words, int width, int height, _XImage& image) const;

 private:
  struct Channel {
    int shift = 0;
    int bits = 0;
    explicit Channel(unsigned long mask);
    unsigned long place(uint32_t value) const;
  };
  unsigned long mRedMask;
  unsigned long mGreenMask;
  unsigned long mBlueMask;
  int mDepth;
  Channel mRed;
  Channel mGreen;
  Channel mBlue;
  bool mAlphaChannel;
};
