#include "PictureEncoding.h"

#include "Base64.h"
#include "JpegProbe.h"
#include "PictureEncoder.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace DXQ {
namespace {

// Fails if the padding, the alphabet or the last partial group of the encoding is wrong.
TEST(PictureEncoding, Base64Rfc4648Vectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf\x00", 4), "+/+/AA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text);
  }
}

using test::Bitmap;

// Fails if the text is not a whole JPEG of the picture's size, or if encoding releases the picture.
TEST(PictureEncoding, JpegRoundTripKeepsSize) {
  std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> picture(FreeImage_Allocate(123, 45, 24), &FreeImage_Unload);
  RGBQUAD colour{200, 100, 50, 0};
  FreeImage_FillBackground(picture.get(), &colour);
  const std::string text = encodeJpegBase64(picture.get());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);
  std::optional<std::string> bytes = tltest::decodeBase64(text);
  ASSERT_TRUE(bytes);
  std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> stream(
      FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes->data()), static_cast<DWORD>(bytes->size())),
      &FreeImage_CloseMemory);
  ASSERT_EQ(FreeImage_GetFileTypeFromMemory(stream.get()), FIF_JPEG);
  std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> decoded(FreeImage_LoadFromMemory(FIF_JPEG, stream.get()),
                                                                 &FreeImage_Unload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(FreeImage_GetWidth(decoded.get()), 123u);
  EXPECT_EQ(FreeImage_GetHeight(decoded.get()), 45u);
  // The source is still usable after encoding.
  EXPECT_EQ(FreeImage_GetWidth(picture.get()), 123u);
}

using test::decodeJpeg;

// Fails if the fast encoder's JPEG decodes to other pixels than FreeImage's own JPEG writer at
// the same quality (a colour-order, row-order, subsampling or quality slip), for sizes that do
// and do not fill whole blocks, and for a picture with a palette (which takes FreeImage's path).
TEST(PictureEncoding, JpegMatchesFreeImageWriter) {
  struct Case {
    const char* name;
    int width, height, bpp;
  };
  for (const Case& c : {Case{"whole blocks", 64, 32, 24}, Case{"ragged edges", 123, 45, 24},
                        Case{"palette", 40, 30, 8}}) {
    SCOPED_TRACE(c.name);
    Bitmap picture(FreeImage_Allocate(c.width, c.height, c.bpp), &FreeImage_Unload);
    if (c.bpp == 8) {
      RGBQUAD* palette = FreeImage_GetPalette(picture.get());
      for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 90, 0};
    }
    for (int y = 0; y < c.height; ++y) {
      BYTE* row = FreeImage_GetScanLine(picture.get(), y);
      for (int x = 0; x < c.width * c.bpp / 8; ++x) row[x] = static_cast<BYTE>((x * 7 + y * 13 + (x * y) % 29) & 0xFF);
    }
    const std::string text = encodeJpegBase64(picture.get());
    ASSERT_FALSE(text.empty());
    const std::optional<std::string> jpeg = tltest::decodeBase64(text);
    ASSERT_TRUE(jpeg);
    Bitmap ours = decodeJpeg(*jpeg);

    std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> stream(FreeImage_OpenMemory(), &FreeImage_CloseMemory);
    ASSERT_TRUE(FreeImage_SaveToMemory(FIF_JPEG, picture.get(), stream.get(), kJpegQuality));
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(FreeImage_AcquireMemory(stream.get(), &data, &size));
    Bitmap theirs = decodeJpeg(std::string(reinterpret_cast<char*>(data), size));

    ASSERT_TRUE(ours);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(FreeImage_GetWidth(ours.get()), FreeImage_GetWidth(theirs.get()));
    ASSERT_EQ(FreeImage_GetHeight(ours.get()), FreeImage_GetHeight(theirs.get()));
    ASSERT_EQ(FreeImage_GetBPP(ours.get()), FreeImage_GetBPP(theirs.get()));
    const unsigned bytes = FreeImage_GetLine(ours.get());
    int differing = 0;
    for (int y = 0; y < c.height; ++y)
      differing += std::memcmp(FreeImage_GetScanLine(ours.get(), y), FreeImage_GetScanLine(theirs.get(), y), bytes) != 0;
    EXPECT_EQ(differing, 0);
  }
}

// Fails if a region encoded in place differs by one byte from the encoding of its copy (an
// off-by-one row, the bottom-up row order, a pitch or column slip), or if a region that cannot be
// copied yields text; the palette picture takes the copying path. Also fails if an encoder kept
// across regions (as a sharing run keeps one) gives other text than a fresh one: an output buffer
// not grown for a larger region, or state left over from the region before.
TEST(PictureEncoding, RegionMatchesEncodedCopy) {
  struct Region {
    const char* name;
    int32_t left, top, right, bottom;
  };
  const Region regions[] = {
      {"top left", 0, 0, 17, 9},      {"whole", 0, 0, 123, 45},       {"bottom right", 100, 30, 123, 45},
      {"inner ragged", 13, 7, 70, 38}, {"one pixel", 60, 20, 61, 21}, {"one row", 0, 44, 123, 45},
  };
  PictureEncoder kept;
  for (int bpp : {24, 8}) {
    Bitmap picture(FreeImage_Allocate(123, 45, bpp), &FreeImage_Unload);
    for (int y = 0; y < 45; ++y) {
      BYTE* row = FreeImage_GetScanLine(picture.get(), y);
      for (int x = 0; x < 123 * bpp / 8; ++x) row[x] = static_cast<BYTE>((x * 7 + y * 29 + (x * y) % 31) & 0xFF);
    }
    for (const Region& r : regions) {
      SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(bpp) + " bits");
      Bitmap copy(FreeImage_Copy(picture.get(), r.left, r.top, r.right, r.bottom), &FreeImage_Unload);
      ASSERT_TRUE(copy);
      const std::optional<std::string> text = PictureEncoder().encodeRegion(picture.get(), r.left, r.top, r.right, r.bottom);
      ASSERT_TRUE(text.has_value());
      ASSERT_FALSE(text->empty());
      EXPECT_TRUE(*text == encodeJpegBase64(copy.get()));
      EXPECT_TRUE(kept.encodeRegion(picture.get(), r.left, r.top, r.right, r.bottom) == text);
    }
    for (const Region& r : {Region{"empty", 5, 5, 5, 9}, Region{"past the right", 100, 0, 124, 10},
                            Region{"past the bottom", 0, 40, 10, 46}, Region{"negative", -1, 0, 10, 10}}) {
      SCOPED_TRACE(r.name);
      EXPECT_FALSE(PictureEncoder().encodeRegion(picture.get(), r.left, r.top, r.right, r.bottom).has_value());
      EXPECT_FALSE(kept.encodeRegion(picture.get(), r.left, r.top, r.right, r.bottom).has_value());
    }
  }
  EXPECT_FALSE(PictureEncoder().encodeRegion(nullptr, 0, 0, 1, 1).has_value());
}

// Fails if a picture FreeImage cannot save as JPEG yields text instead of "".
TEST(PictureEncoding, UnsavablePictureGivesEmptyText) {
  std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> floats(FreeImage_AllocateT(FIT_FLOAT, 8, 8), &FreeImage_Unload);
  EXPECT_EQ(encodeJpegBase64(floats.get()), "");
  EXPECT_EQ(encodeJpegBase64(nullptr), "");
}

}  // namespace
}  // namespace DXQ
