/*
 * Checks the whitening maths from the single value up to the file written by the service. The
 * first tests cover the option check, the level curve and the blend on their own; ApplyWhiten then
 * combines all three on whole images. White point detection runs on images built from histograms,
 * so the expected value follows from a few pixel counts. The last tests go through
 * Service::WhitenImage, where names, the white point used and the absence of output after a
 * failure count.
 */
#include "library/whiten.h"

#include <gtest/gtest.h>

#include "library/service.h"
#include "media/codec.h"
#include "support/image_files.h"

namespace vuzel {
namespace {

TEST(Whiten, ValidateReportsTheFirstFailingCheck) {
  // Unset options keep their defaults, among them a white point of 230. The row with WhitePoint
  // 256 and BlackPoint -1 breaks two ranges and must report the white point. BlackPoint 255 also
  // exceeds the default white point, yet the range message comes before the comparison of the two.
  struct Case {
    WhitenOptions o;
    std::string error;
  } cases[] = {
      {{}, ""},
      {{.WhitePoint = 0}, "白点は 1〜255 の範囲で指定してください: 0"},
      {{.WhitePoint = 256, .BlackPoint = -1}, "白点は 1〜255 の範囲で指定してください: 256"},
      {{.BlackPoint = 255}, "黒点は 0〜254 の範囲で指定してください: 255"},
      {{.WhitePoint = 100, .BlackPoint = 100}, "黒点 (100) は白点 (100) より小さくしてください"},
      {{.Gamma = 0}, "ガンマは 0.2〜3.0 の範囲で指定してください: 0"},
      {{.Gamma = 3.5}, "ガンマは 0.2〜3.0 の範囲で指定してください: 3.5"},
      {{.Gamma = 0.2}, ""},
      {{.Strength = 0}, "強さは 1〜100 の範囲で指定してください: 0"},
      {{.Strength = 101}, "強さは 1〜100 の範囲で指定してください: 101"},
  };
  for (const auto& c : cases) {
    Status s = c.o.Validate();
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.error);
  }
}

TEST(Whiten, LevelValue) {
  // The expected values follow ((v - black) / (white - black)) ^ (1 / gamma) * 255, rounded, with
  // the ends clamped. For 120 with white 230 and black 10 that is 110 / 220 * 255 = 127.5, so 128.
  // For 115 with white 230 the ratio is 0.5: gamma 2 lifts it to 0.707 and 180, gamma 0.5 lowers
  // it to 0.25 and 64.
  struct Case {
    int v, white, black;
    double gamma;
    int want;
  } cases[] = {
      {128, 230, 0, 1.0, 142}, {115, 230, 0, 1.0, 128},  // 127.5 rounds up
      {229, 230, 0, 1.0, 254}, {230, 230, 0, 1.0, 255}, {255, 230, 0, 1.0, 255},
      {0, 230, 0, 1.0, 0},     {10, 230, 10, 1.0, 0},   {120, 230, 10, 1.0, 128},
      {115, 230, 0, 2.0, 180}, {115, 230, 0, 0.5, 64},  {1, 255, 0, 0.2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(levelValue(c.v, c.white, c.black, c.gamma), c.want)
        << c.v << " " << c.white << " " << c.black << " " << c.gamma;
  }
}

TEST(Whiten, BlendChannel) {
  // The result moves from the original towards the levelled value by the given fraction, with
  // halves rounded up: 255 towards 0 at 0.3 gives 178.5, so 179. Strengths outside 0 to 1 act like
  // the nearer end, so 1.5 gives the full 142 and -1 leaves 10 alone.
  struct Case {
    int original, levelled;
    double strength;
    int want;
  } cases[] = {
      {128, 142, 0.5, 135}, {128, 142, 1.0, 142}, {128, 142, 1.5, 142}, {128, 142, 0.0, 128},
      {10, 20, -1.0, 10},   {0, 255, 0.5, 128},   {255, 0, 0.3, 179},   {100, 200, 0.01, 101},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blendChannel(c.original, c.levelled, c.strength), c.want)
        << c.original << " " << c.levelled << " " << c.strength;
  }
}

TEST(Whiten, ApplyWhitenLevelsColourOrGreyAndKeepsAlpha) {
  // Strength is a percentage here, while blendChannel takes a fraction. In the grey rows (200,
  // 100, 50) has luma 124, which levels to 137. At strength 50 each channel meets that grey
  // halfway from its own colour, so red becomes (200 + 137) / 2 = 168.5, rounded to 169, and some
  // tint stays.
  struct Case {
    WhitenOptions o;
    Rgba in, want;
  } cases[] = {
      {{}, {128, 115, 240, 0}, {142, 128, 255, 0}},
      {{.Strength = 50}, {128, 128, 128, 255}, {135, 135, 135, 255}},
      {{.Grayscale = true}, {200, 100, 50, 77}, {137, 137, 137, 77}},
      {{.Strength = 50, .Grayscale = true}, {200, 100, 50, 255}, {169, 119, 94, 255}},
  };
  for (const auto& c : cases) {
    Result<Image> got = ApplyWhiten(SolidImage(3, 2, c.in), c.o);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(PixelAt(*got, 2, 1), c.want);
  }
  // The options are checked before any pixel is worked on: a black point of 230 meets the default
  // white point of 230.
  Result<Image> refused = ApplyWhiten(SolidImage(1, 1, {1, 1, 1, 1}), {.BlackPoint = 230});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "黒点 (230) は白点 (230) より小さくしてください");
}

// Lumas as a histogram: {luma, count, alpha}.
struct Bin {
  int luma, count;
  uint8_t alpha = 255;
};

// Builds a single row as wide as the sum of the counts. Equal red, green and blue make the luma of
// a pixel the bin's own number.
Image HistogramImage(const std::vector<Bin>& bins) {
  int n = 0;
  for (const Bin& b : bins) n += b.count;
  Image img = Image::Create(n, 1).value();
  // The column runs on across the bins; starting it anew for each one would overwrite the bins
  // before.
  int x = 0;
  for (const Bin& b : bins) {
    for (int i = 0; i < b.count; ++i, ++x) {
      uint8_t* p = img.At(x, 0);
      p[0] = p[1] = p[2] = uint8_t(b.luma);
      p[3] = b.alpha;
    }
  }
  return img;
}

TEST(Whiten, DetectAutoWhitePoint) {
  // In the rows that succeed, the answer lies two below the chosen luma, as in 250 to 248. A large
  // dark area must not win: fifty pixels at 100 lose to two at 230. Luma 161 is accepted and 158
  // is not, which pins the lower edge of what counts as a bright background.
  struct Case {
    std::vector<Bin> bins;
    int want;  // 0: fails with `error`
    std::string error;
  } cases[] = {
      {{{250, 10}}, 248, ""},
      {{{200, 10}, {250, 3, 0}}, 198, ""},  // transparent pixels are not counted
      {{{200, 5}, {240, 5}}, 198, ""},      // equal peaks: the lowest wins
      {{{250, 4}, {252, 4}}, 250, ""},      // equal refined bins: the highest wins
      {{{100, 50}, {230, 2}, {233, 1}}, 228, ""},
      {{{161, 9}}, 159, ""},
      {{{2, 9}, {162, 1}}, 160, ""},
      {{{158, 10}}, 0, "明るい背景を検出できませんでした"},
      {{{100, 10}}, 0, "明るい背景を検出できませんでした"},
      {{{250, 10, 0}}, 0, "自動白点検出の対象ピクセルがありません"},
  };
  for (const auto& c : cases) {
    Result<int> got = DetectAutoWhitePoint(HistogramImage(c.bins));
    if (c.want == 0) {
      ASSERT_FALSE(got.ok()) << c.error;
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got.ok()) << c.want << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
  // An image without pixels has its own message, distinct from one whose pixels are all
  // transparent.
  Result<int> empty = DetectAutoWhitePoint(Image());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "画像が空です");
}

class WhitenImageTest : public TempFolderTest {
 protected:
  void Write(const std::string& name, const Image& img) {
    StringSink sink;
    ASSERT_TRUE(encodeImage(sink, img, std::filesystem::path(name).extension().string()).ok());
    WriteFileBytes(root_ / name, sink.str());
  }
};

TEST_F(WhitenImageTest, WritesNumberedWhiteCopies) {
  Write("scan.png", SolidImage(8, 8, {250, 250, 250, 255}));
  const Service svc(root_.string());
  Result<WhitenResult> first = svc.WhitenImage("scan.png", {.AutoWhite = true});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->OutputPath, "scan_white.png");
  // The detected value is reported: 250 less two. The pixels at 250 lie above it and therefore
  // come out as pure white.
  EXPECT_EQ(first->WhitePoint, 248);
  const Image out = DecodeImage(ReadFileBytes(root_ / "scan_white.png")).value();
  EXPECT_EQ(PixelAt(out, 7, 7), (Rgba{255, 255, 255, 255}));
  // Default options on the same source: the number in the name comes from the copy already there,
  // and the white point is back at 230.
  Result<WhitenResult> second = svc.WhitenImage("scan.png", {});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->OutputPath, "scan_white_1.png");
  EXPECT_EQ(second->WhitePoint, 230);
}

TEST_F(WhitenImageTest, FailuresWriteNothing) {
  Write("dark.png", SolidImage(4, 4, {20, 20, 20, 255}));
  struct Case {
    WhitenOptions o;
    std::string message;
  } cases[] = {
      {{.AutoWhite = true}, "自動白点検出に失敗しました: 明るい背景を検出できませんでした"},
      {{.BlackPoint = 230}, "黒点 (230) は白点 (230) より小さくしてください"},
      {{.WhitePoint = 0}, "白点は 1〜255 の範囲で指定してください: 0"},
  };
  for (const auto& c : cases) {
    Result<WhitenResult> got = Service(root_.string()).WhitenImage("dark.png", c.o);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.message);
    // The source is still the only entry, so no output or partial file was left by this or an
    // earlier case.
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"dark.png"});
  }
}

}  // namespace
}  // namespace vuzel
