#include "DirtyRects.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace DXQ {
namespace {

using Picture = std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)>;

Picture grey(int width, int height) {
  Picture picture(FreeImage_Allocate(width, height, 24), &FreeImage_Unload);
  for (int s = 0; s < height; ++s) std::fill_n(FreeImage_GetScanLine(picture.get(), s), width * 3, 0x80);
  return picture;
}

// Paints a block given in top-down rows, columns left..right-1, rows top..bottom-1.
void paint(FIBITMAP* picture, const DirtyRect& block) {
  const int height = static_cast<int>(FreeImage_GetHeight(picture));
  for (int row = block.top; row < block.bottom; ++row) {
    BYTE* line = FreeImage_GetScanLine(picture, height - 1 - row);
    for (int x = block.left; x < block.right; ++x) line[x * 3 + 1] = 0x11;
  }
}

// Fails if rows are visited bottom-up instead of top-down, if a run's edges are off by one, if
// merging ignores one of its three limits, or if a run's columns are not taken over whole rows.
TEST(DirtyRects, RegionsOfChangedBlocks) {
  struct Case {
    const char* name;
    std::vector<DirtyRect> blocks;
    std::vector<DirtyRect> expected;
  };
  // The blocks painted and the regions expected, each {left, top, right, bottom}.
  const Case cases[] = {
      {"equal pictures", {}, {}},
      {"2x2 change", {{5, 10, 7, 12}}, {{5, 10, 7, 12}}},
      {"two pixels of the bottom row", {{40, 199, 42, 200}}, {{40, 199, 42, 200}}},
      {"two pixels of the top row", {{40, 0, 42, 1}}, {{40, 0, 42, 1}}},
      {"one pixel", {{9, 7, 10, 8}}, {{9, 7, 10, 8}}},
      {"blocks 40 rows apart merge", {{10, 0, 60, 10}, {10, 50, 60, 60}}, {{10, 0, 60, 60}}},
      {"blocks 140 rows apart stay apart",
       {{10, 0, 60, 10}, {10, 150, 60, 160}},
       {{10, 0, 60, 10}, {10, 150, 60, 160}}},
      {"same rows 300 pixels apart", {{0, 20, 10, 30}, {300, 20, 310, 30}}, {{0, 20, 310, 30}}},
      {"left edges 150 apart", {{0, 0, 50, 10}, {150, 20, 200, 30}}, {{0, 0, 50, 10}, {150, 20, 200, 30}}},
      {"left edges exactly 100 apart", {{0, 0, 150, 10}, {100, 20, 150, 30}}, {{0, 0, 150, 10}, {100, 20, 150, 30}}},
      {"left edges 99 apart", {{0, 0, 150, 10}, {99, 20, 150, 30}}, {{0, 0, 150, 30}}},
      {"right edges exactly 100 apart", {{0, 0, 50, 10}, {0, 20, 150, 30}}, {{0, 0, 50, 10}, {0, 20, 150, 30}}},
      {"right edges 99 apart", {{0, 0, 50, 10}, {0, 20, 149, 30}}, {{0, 0, 149, 30}}},
      {"gap of exactly 100 rows", {{0, 0, 10, 10}, {0, 110, 10, 120}}, {{0, 0, 10, 10}, {0, 110, 10, 120}}},
      {"gap of 99 rows", {{0, 0, 10, 10}, {0, 109, 10, 119}}, {{0, 0, 10, 119}}},
      {"chain grows one region", {{0, 0, 10, 10}, {90, 50, 100, 60}, {90, 100, 190, 110}}, {{0, 0, 190, 110}}},
      {"whole picture", {{0, 0, 400, 200}}, {{0, 0, 400, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture before = grey(400, 200);
    Picture after = grey(400, 200);
    for (const DirtyRect& block : c.blocks) paint(after.get(), block);
    EXPECT_EQ(computeDirtyRects(after.get(), before.get()), c.expected);
  }
}

// Fails if every changed pixel is not inside some region, at sizes whose rows are not a multiple
// of the 8-byte steps, with changes at the very first and last byte of a row.
TEST(DirtyRects, RegionsCoverEveryChangedPixel) {
  for (int width : {1, 2, 3, 7, 333}) {
    SCOPED_TRACE(width);
    Picture before = grey(width, 5);
    Picture after = grey(width, 5);
    FreeImage_GetScanLine(after.get(), 4)[0] = 1;                  // top row, first byte
    FreeImage_GetScanLine(after.get(), 0)[width * 3 - 1] = 1;      // bottom row, last byte
    const auto rects = computeDirtyRects(after.get(), before.get());
    auto covered = [&](int x, int row) {
      for (const auto& r : rects)
        if (x >= r.left && x < r.right && row >= r.top && row < r.bottom) return true;
      return false;
    };
    EXPECT_TRUE(covered(0, 0));
    EXPECT_TRUE(covered(width - 1, 4));
  }
}

// Fails if pictures of different sizes are compared row by row (reading past the smaller one)
// instead of being answered with the whole current picture.
TEST(DirtyRects, OtherSizeGivesWholePicture) {
  Picture current = grey(300, 120);
  Picture wider = grey(640, 120);
  Picture shorter = grey(300, 60);
  const std::vector<DirtyRect> whole{{0, 0, 300, 120}};
  EXPECT_EQ(computeDirtyRects(current.get(), wider.get()), whole);
  EXPECT_EQ(computeDirtyRects(current.get(), shorter.get()), whole);
  EXPECT_EQ(computeDirtyRects(current.get(), nullptr), whole);
}

}  // namespace
}  // namespace DXQ
