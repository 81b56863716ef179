/*
 * Checks the pixel budget on image sizes with the exact refusal texts, then how pixel buffers
 * behave: zeroed on creation, independent after a clone, empty after a move, and no longer opaque
 * once a single alpha value drops. The tests share no state.
 */
#include "media/image.h"

#include <gtest/gtest.h>

#include "support/image_files.h"

namespace vuzel {
namespace {

TEST(Image, SizesOutsideTheBudgetAreRefused) {
  struct Case {
    int64_t w, h;
    std::string message;  // empty: accepted
  } cases[] = {
      {1, 1, ""},
      {12000, 10000, ""},  // exactly the budget
      {12000, 10001, "画像が大きすぎます: 12000x10001 (上限 120000000 ピクセル)"},
      {int64_t{1} << 40, 1, "画像が大きすぎます: 1099511627776x1 (上限 120000000 ピクセル)"},
      {0, 5, "無効な画像解像度です: 0x5"},
      {5, -1, "無効な画像解像度です: 5x-1"},
  };
  for (const auto& c : cases) {
    Status s = CheckImageSize(c.w, c.h);
    // An accepted size is compared as the empty string, so one table holds both outcomes; 12000 x
    // 10000 is exactly 120000000 and passes.
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.message) << c.w << "x" << c.h;
  }
}

TEST(Image, FreshPixelsAreTransparentBlackAndCopiesAreDeep) {
  Image img = Image::CreateZeroed(1500, 1000).value();  // large enough for its own huge pages
  EXPECT_EQ(PixelAt(img, 1499, 999), (Rgba{0, 0, 0, 0}));
  img.At(3, 4)[0] = 9;
  Image copy = img.Clone().value();
  img.At(3, 4)[0] = 10;
  EXPECT_EQ(copy.At(3, 4)[0], 9);
  Image moved = std::move(copy);
  EXPECT_TRUE(copy.Empty());  // NOLINT: a moved-from image is empty, not dangling
  EXPECT_EQ(moved.At(3, 4)[0], 9);
}

TEST(Image, OpacityLooksAtEveryPixel) {
  Image img = SolidImage(100, 100, {1, 2, 3, 255});
  EXPECT_TRUE(img.IsOpaque());
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{99, 99}, std::pair{95, 40}}) {
    img.At(x, y)[3] = 254;
    EXPECT_FALSE(img.IsOpaque()) << x << "," << y;
    // Restored so that the next position is again the lone non-opaque pixel.
    img.At(x, y)[3] = 255;
  }
}

}  // namespace
}  // namespace vuzel
