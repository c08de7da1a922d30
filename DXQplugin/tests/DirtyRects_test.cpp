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
struct Block {
  int top, left, bottom, right;
};

void paint(FIBITMAP* picture, const Block& block) {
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
    std::vector<Block> blocks;
    std::vector<DirtyRect> expected;
  };
  const Case cases[] = {
      {"equal pictures", {}, {}},
      {"2x2 change", {{10, 5, 12, 7}}, {{12, 5, 7, 10}}},
      {"two pixels of the bottom row", {{199, 40, 200, 42}}, {{200, 40, 42, 199}}},
      {"two pixels of the top row", {{0, 40, 1, 42}}, {{1, 40, 42, 0}}},
      {"one pixel", {{7, 9, 8, 10}}, {{8, 9, 10, 7}}},
      {"blocks 40 rows apart merge", {{0, 10, 10, 60}, {50, 10, 60, 60}}, {{60, 10, 60, 0}}},
      {"blocks 140 rows apart stay apart", {{0, 10, 10, 60}, {150, 10, 160, 60}}, {{10, 10, 60, 0}, {160, 10, 60, 150}}},
      {"same rows 300 pixels apart", {{20, 0, 30, 10}, {20, 300, 30, 310}}, {{30, 0, 310, 20}}},
      {"left edges 150 apart", {{0, 0, 10, 50}, {20, 150, 30, 200}}, {{10, 0, 50, 0}, {30, 150, 200, 20}}},
      {"left edges exactly 100 apart", {{0, 0, 10, 150}, {20, 100, 30, 150}}, {{10, 0, 150, 0}, {30, 100, 150, 20}}},
      {"left edges 99 apart", {{0, 0, 10, 150}, {20, 99, 30, 150}}, {{30, 0, 150, 0}}},
      {"right edges exactly 100 apart", {{0, 0, 10, 50}, {20, 0, 30, 150}}, {{10, 0, 50, 0}, {30, 0, 150, 20}}},
      {"right edges 99 apart", {{0, 0, 10, 50}, {20, 0, 30, 149}}, {{30, 0, 149, 0}}},
      {"gap of exactly 100 rows", {{0, 0, 10, 10}, {110, 0, 120, 10}}, {{10, 0, 10, 0}, {120, 0, 10, 110}}},
      {"gap of 99 rows", {{0, 0, 10, 10}, {109, 0, 119, 10}}, {{119, 0, 10, 0}}},
      {"chain grows one region", {{0, 0, 10, 10}, {50, 90, 60, 100}, {100, 90, 110, 190}}, {{110, 0, 190, 0}}},
      {"whole picture", {{0, 0, 200, 400}}, {{200, 0, 400, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture before = grey(400, 200);
    Picture after = grey(400, 200);
    for (const Block& block : c.blocks) paint(after.get(), block);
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
  const std::vector<DirtyRect> whole{{120, 0, 300, 0}};
  EXPECT_EQ(computeDirtyRects(current.get(), wider.get()), whole);
  EXPECT_EQ(computeDirtyRects(current.get(), shorter.get()), whole);
  EXPECT_EQ(computeDirtyRects(current.get(), nullptr), whole);
}

}  // namespace
}  // namespace DXQ
