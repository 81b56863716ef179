#include "media/plan9_palette.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "support/image_files.h"

namespace vuzel {
namespace {

TEST(Plan9Palette, HoldsThePlan9Colours) {
  const auto& pal = Plan9Palette();
  struct Case {
    size_t index;
    PaletteColor want;
  } cases[] = {
      {0, {0x00, 0x00, 0x00}},   {3, {0x00, 0x00, 0xcc}},   {4, {0x00, 0x44, 0x00}},
      {13, {0x00, 0xcc, 0x44}},  {16, {0x00, 0xdd, 0xdd}},  {17, {0x11, 0x11, 0x11}},
      {23, {0x00, 0x4c, 0x99}},  {32, {0x00, 0xee, 0x9e}},  {74, {0x44, 0x88, 0xcc}},
      {87, {0x49, 0x49, 0xdd}},  {134, {0x88, 0x88, 0x00}}, {136, {0x88, 0x88, 0x88}},
      {150, {0x93, 0x49, 0xdd}}, {248, {0xff, 0xaa, 0x00}}, {255, {0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) EXPECT_EQ(pal[c.index], c.want) << c.index;
  std::set<std::tuple<int, int, int>> distinct;
  int greys = 0;
  for (const PaletteColor& c : pal) {
    distinct.insert({c.R, c.G, c.B});
    if (c.R == c.G && c.G == c.B && c.R % 0x11 == 0) ++greys;
  }
  EXPECT_EQ(distinct.size(), 256u);
  EXPECT_GE(greys, 16);  // the full 16-step grey ramp
}

// The accelerated search must agree with a full scan everywhere, ties included.
TEST(Plan9Palette, NearestMatchesAFullScan) {
  const auto& pal = Plan9Palette();
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 7) {
        int best = 0, bestSum = 1 << 30;
        for (int i = 0; i < 256; ++i) {
          const int dr = r - pal[size_t(i)].R, dg = g - pal[size_t(i)].G, db = b - pal[size_t(i)].B;
          const int sum = dr * dr + dg * dg + db * db;
          if (sum < bestSum) {
            bestSum = sum;
            best = i;
          }
        }
        ASSERT_EQ(NearestPlan9Index(r, g, b), best) << r << "," << g << "," << b;
      }
    }
  }
}

TEST(Plan9Palette, PaletteColoursStayUndithered) {
  // A colour of the palette has no error to spread: every index is its own.
  const Image img = SolidImage(7, 5, {0x49, 0x49, 0xdd, 255});
  int rows = 0;
  Status s = DitherToPlan9(img, [&](const uint8_t* indices) {
    for (int x = 0; x < 7; ++x) EXPECT_EQ(indices[x], 87);
    ++rows;
    return Ok();
  });
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(rows, 5);
  // A failing row consumer ends the walk with its failure.
  rows = 0;
  s = DitherToPlan9(img, [&](const uint8_t*) -> Status {
    ++rows;
    return Error("disk full");
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "disk full");
  EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace vuzel
