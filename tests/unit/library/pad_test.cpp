/*
 * Checks padding from its separate steps up to the files it writes. The first tests call the
 * colour parser, the layout calculation and the compositing directly on literal values, so a
 * failure there points at one step. The fixture's tests then run the whole edit through
 * Service::PadImage on image files in a temporary folder. They look at the returned path and size,
 * at the folder's listing and at decoded pixels, because a refused edit must leave the folder as
 * it was.
 */
#include "library/pad.h"

#include <gtest/gtest.h>

#include "library/service.h"
#include "media/codec.h"
#include "support/image_files.h"

namespace vuzel {
namespace {

// Short forms double each digit: "#0f08" reads as 00 ff 00 88, so its alpha is 0x88 = 136. The
// empty text, "transparent" and "none" succeed with four zeros, while text that fails to parse
// still yields opaque white. The colour is therefore compared for the failing rows too.
TEST(Pad, ParseHexColor) {
  struct Case {
    const char* text;
    Rgba want;
    bool ok;
  } cases[] = {
      {"#0f08", {0, 255, 0, 136}, true},          {"#FFF", {255, 255, 255, 255}, true},
      {"abc", {0xaa, 0xbb, 0xcc, 255}, true},     {" #11223344 ", {0x11, 0x22, 0x33, 0x44}, true},
      {"#a0B1c2", {0xa0, 0xb1, 0xc2, 255}, true}, {"", {0, 0, 0, 0}, true},
      {"transparent", {0, 0, 0, 0}, true},        {" NONE ", {0, 0, 0, 0}, true},
      {"#12345", {255, 255, 255, 255}, false},    {"#gggggg", {255, 255, 255, 255}, false},
      {"##fff", {255, 255, 255, 255}, false},     {"rgb(1,2,3)", {255, 255, 255, 255}, false},
  };
  for (const auto& c : cases) {
    const ParsedColor got = ParseHexColor(c.text);
    EXPECT_EQ(got.Ok, c.ok) << c.text;
    EXPECT_EQ((Rgba{got.R, got.G, got.B, got.A}), c.want) << c.text;
  }
}

// One side grows to reach the ratio and the other stays: 1000x1000 at 16:9 needs 1000 * 16 / 9 =
// 1777.8, so 1778 columns, and centring gives X = (1778 - 1000) / 2 = 389. A target size counts
// only when both parts are set, and it may be smaller than the image: 1000 wide on 800 gives X =
// -100. "top-left" on a canvas with only horizontal slack is centred, (2844 - 900) / 2 = 972.
TEST(Pad, CalculatePaddedDimensions) {
  struct Case {
    int64_t w, h, targetW, targetH;
    const char* position;
    double ratioW, ratioH;
    PadLayout want;
  } cases[] = {
      {1000, 1000, 0, 0, "", 16, 9, {1778, 1000, 389, 0}},
      {1600, 900, 0, 0, "", 16, 9, {1600, 900, 0, 0}},
      {1920, 1080, 0, 0, "", 1, 1, {1920, 1920, 0, 420}},
      {1920, 1080, 0, 0, "top", 1, 1, {1920, 1920, 0, 0}},
      {1920, 1080, 0, 0, "BOTTOM", 1, 1, {1920, 1920, 0, 840}},
      {900, 1600, 0, 0, "left", 16, 9, {2844, 1600, 0, 0}},
      {900, 1600, 0, 0, "right", 16, 9, {2844, 1600, 1944, 0}},
      {900, 1600, 0, 0, "top-left", 16, 9, {2844, 1600, 972, 0}},
      {1000, 500, 800, 600, "", 16, 9, {800, 600, -100, 50}},
      {1000, 500, 0, 0, "", 0, 9, {1000, 563, 0, 31}},  // a part of 0: 16:9
      {1000, 500, 0, 0, "", 1, 1, {1000, 1000, 0, 250}},
      {1, 1, 0, 0, "", 2.5, 1, {3, 1, 1, 0}},              // 2.5 rounds away from zero
      {1000, 500, 0, 600, "", 4, 3, {1000, 750, 0, 125}},  // one target part alone counts not
  };
  for (const auto& c : cases) {
    Result<PadLayout> got =
        CalculatePaddedDimensions(c.w, c.h, c.targetW, c.targetH, c.position, c.ratioW, c.ratioH);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->CanvasWidth, c.want.CanvasWidth) << c.w << "x" << c.h << " " << c.position;
    EXPECT_EQ(got->CanvasHeight, c.want.CanvasHeight) << c.w << "x" << c.h << " " << c.position;
    EXPECT_EQ(got->X, c.want.X) << c.w << "x" << c.h << " " << c.position;
    EXPECT_EQ(got->Y, c.want.Y) << c.w << "x" << c.h << " " << c.position;
  }
  // A zero side is refused with an error that quotes the size, instead of yielding an empty
  // layout.
  Result<PadLayout> bad = CalculatePaddedDimensions(0, 10, 0, 0, "", 16, 9);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "無効な画像解像度です: 0x10");
}

// Source-over in straight alpha: one translucent red pixel over each kind of background.
TEST(Pad, ComposesTheImageOverTheBackground) {
  // On the half-clear blue, alpha is 128 + 128 * 127 / 255 = 191.75, stored as 192. Red is 255 *
  // 128 / 191.75 = 170 and blue 255 * 63.75 / 191.75 = 85, since straight alpha divides the
  // blended colour by the resulting alpha.
  struct Case {
    const char* color;
    Rgba want;
  } cases[] = {
      {"#ffffff", {255, 127, 127, 255}},
      {"transparent", {255, 0, 0, 128}},
      {"#0000ff80", {170, 0, 85, 192}},
  };
  const Image src = SolidImage(1, 1, {255, 0, 0, 128});
  for (const auto& c : cases) {
    const ParsedColor bg = ParseHexColor(c.color);
    // The canvas is 3 x 1 with the image at x = 1, so pixel 1 holds the blend and pixel 0 the bare
    // background.
    Result<Image> got = ComposePadded(src, {3, 1, 1, 0}, bg);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(PixelAt(*got, 1, 0), c.want) << c.color;
    EXPECT_EQ(PixelAt(*got, 0, 0), (Rgba{bg.A ? bg.R : uint8_t(0), bg.A ? bg.G : uint8_t(0),
                                         bg.A ? bg.B : uint8_t(0), bg.A}))
        << c.color;
  }
}

// With the offset (-1, 1), canvas pixel (x, y) shows source pixel (x + 1, y - 1), so (7, 5) must
// be source (8, 4). Source columns 0 and 9 fall outside the 8 columns, and the 5 source rows fill
// canvas rows 1 to 5, which leaves rows 0 and 6 as background.
TEST(Pad, ASmallerCanvasCutsTheImage) {
  Result<Image> got = ComposePadded(PositionImage(10, 5), {8, 7, -1, 1}, ParseHexColor("#000"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(PixelAt(*got, 0, 1), (Rgba{1, 0, 1, 255}));  // source column 1 at the left edge
  EXPECT_EQ(PixelAt(*got, 7, 5), (Rgba{8, 4, 12, 255}));
  EXPECT_EQ(PixelAt(*got, 3, 0), (Rgba{0, 0, 0, 255}));  // the band above is background
  EXPECT_EQ(PixelAt(*got, 3, 6), (Rgba{0, 0, 0, 255}));
}

class PadImageTest : public TempFolderTest {
 protected:
  // The extension in `name` picks the format. A failed ASSERT_TRUE leaves only this helper, so the
  // calling test would run on without the file.
  void Write(const std::string& name, const Image& img) {
    StringSink sink;
    ASSERT_TRUE(encodeImage(sink, img, std::filesystem::path(name).extension().string()).ok());
    WriteFileBytes(root_ / name, sink.str());
  }
};

TEST_F(PadImageTest, WritesANumberedPadCopyAndKeepsTheSource) {
  std::filesystem::create_directories(root_ / "sub");
  Write("sub/photo.jpg", SolidImage(100, 100, {10, 20, 30, 255}));
  const std::string source = ReadFileBytes(root_ / "sub/photo.jpg");
  const Service svc(root_.string());
  Result<PadResult> first = svc.PadImage("sub/photo.jpg", 0, 0, "#ffffff", "", 16, 9);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->OutputPath, "sub/photo_pad.jpg");
  // 100 * 16 / 9 = 177.8 rounds to 178, which leaves a border of 39 columns on each side.
  EXPECT_EQ(first->Width, 178);
  EXPECT_EQ(first->Height, 100);
  Result<PadResult> second = svc.PadImage("sub/photo.jpg", 0, 0, "#ffffff", "", 16, 9);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->OutputPath, "sub/photo_pad_1.jpg");
  EXPECT_EQ(ReadFileBytes(root_ / "sub/photo.jpg"), source);
  EXPECT_EQ(Entries(root_ / "sub"),
            (std::vector<std::string>{"photo.jpg", "photo_pad.jpg", "photo_pad_1.jpg"}));
  Image padded = DecodeImage(ReadFileBytes(root_ / "sub/photo_pad.jpg")).value();
  // Column 2 lies well inside the left border. JPEG is lossy, so the white is checked with a
  // margin and not for exactly 255.
  EXPECT_GE(padded.At(2, 50)[0], 250);  // white border
}

// JPEG has no alpha channel, so a clear border can only be kept by changing the format and the
// extension with it. The 20x10 image sits at rows 5 to 14 of a 20x20 canvas, so (0, 0) is border
// and (10, 10) is picture.
TEST_F(PadImageTest, ATransparentBorderTurnsAJPEGIntoAPNG) {
  Write("photo.jpg", SolidImage(20, 10, {200, 0, 0, 255}));
  Result<PadResult> got =
      Service(root_.string()).PadImage("photo.jpg", 0, 0, "transparent", "", 1, 1);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->OutputPath, "photo_pad.png");
  const Image img = DecodeImage(ReadFileBytes(root_ / "photo_pad.png")).value();
  EXPECT_EQ(img.At(0, 0)[3], 0);
  EXPECT_EQ(img.At(10, 10)[3], 255);
}

TEST_F(PadImageTest, RefusalsWriteNothing) {
  Write("photo.png", SolidImage(1000, 1000, {1, 2, 3, 255}));
  struct Case {
    const char* color;
    double ratioW;
    std::string message;
  } cases[] = {
      {"#12345", 16, "無効な背景色指定です: #12345"},
      // A million pixels wide: beyond the canvas budget, refused before it is allocated.
      {"#fff", 1000, "画像が大きすぎます: 1000000x1000 (上限 120000000 ピクセル)"},
  };
  for (const auto& c : cases) {
    Result<PadResult> got =
        Service(root_.string()).PadImage("photo.png", 0, 0, c.color, "", c.ratioW, 1);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"photo.png"});
  }
}

}  // namespace
}  // namespace vuzel
