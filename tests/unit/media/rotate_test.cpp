/*
 * Tests turning images at two levels. The in-memory tests follow known pixels through quarter
 * turns and EXIF orientations, using images whose pixels differ by position. The fixture tests
 * write a file into a temporary folder, run the service's rotation on it, and look at the file and
 * the folder afterwards. A successful rotation rewrites the file under its own name, and a failed
 * one must leave both its bytes and the folder listing unchanged.
 */
#include "media/rotate.h"

#include <gtest/gtest.h>

#include "library/service.h"
#include "media/codec.h"
#include "support/image_files.h"

namespace vuzel {
namespace {

struct Landing {
  int x, y;  // where a source pixel ends up
};

// A 3x2 image's top-left (0,0) and top-middle (1,0) pixels after each turn.
TEST(Rotate, CornersLandWhereTheTurnPutsThem) {
  struct Case {
    int angle;
    int w, h;
    Landing topLeft, topMiddle;
  } cases[] = {
      {90, 2, 3, {1, 0}, {1, 1}},   {-270, 2, 3, {1, 0}, {1, 1}}, {450, 2, 3, {1, 0}, {1, 1}},
      {180, 3, 2, {2, 1}, {1, 1}},  {-180, 3, 2, {2, 1}, {1, 1}}, {270, 2, 3, {0, 2}, {0, 1}},
      {-90, 2, 3, {0, 2}, {0, 1}},  {0, 3, 2, {0, 0}, {1, 0}},    {360, 3, 2, {0, 0}, {1, 0}},
      {-720, 3, 2, {0, 0}, {1, 0}},
  };
  // Angles count clockwise and wrap at 360, so 90, -270 and 450 share a result. For 90 a pixel (x,
  // y) of the 3x2 image lands at (1 - y, x): (0,0) goes to (1,0) and (1,0) to (1,1). The sizes are
  // asserted first so that no pixel is looked up in an image of the wrong shape.
  for (const auto& c : cases) {
    Result<Image> got = Rotate(PositionImage(3, 2), c.angle);
    ASSERT_TRUE(got.ok()) << c.angle;
    ASSERT_EQ(got->Width(), c.w) << c.angle;
    ASSERT_EQ(got->Height(), c.h) << c.angle;
    EXPECT_EQ(PixelAt(*got, c.topLeft.x, c.topLeft.y), (Rgba{0, 0, 0, 255})) << c.angle;
    EXPECT_EQ(PixelAt(*got, c.topMiddle.x, c.topMiddle.y), (Rgba{1, 0, 1, 255})) << c.angle;
  }
}

TEST(Rotate, EveryPixelMovesOnALargeImage) {
  // Larger than one copying tile in both directions, with sides that are not tile multiples.
  const Image src = PositionImage(100, 70);
  Result<Image> r90 = Rotate90(src);
  Result<Image> r270 = Rotate270(src);
  Result<Image> r180 = Rotate180(src);
  ASSERT_TRUE(r90.ok() && r270.ok() && r180.ok());
  // For a 100 x 70 source the clockwise turn sends (0,0) to (69,0) and (99,69) to (0,99). ASSERT
  // ends the test at the first misplaced pixel instead of reporting thousands.
  for (int y = 0; y < 70; ++y) {
    for (int x = 0; x < 100; ++x) {
      const Rgba want = PixelAt(src, x, y);
      ASSERT_EQ(PixelAt(*r90, 69 - y, x), want);
      ASSERT_EQ(PixelAt(*r270, y, 99 - x), want);
      ASSERT_EQ(PixelAt(*r180, 99 - x, 69 - y), want);
    }
  }
}

TEST(Rotate, RefusesAnglesThatAreNotQuarterTurns) {
  for (int angle : {45, -45, 1, 359, 100}) {
    Result<Image> got = Rotate(PositionImage(2, 2), angle);
    ASSERT_FALSE(got.ok()) << angle;
    // The message carries the angle as the caller gave it, so -45 is shown as -45 and not as 315.
    EXPECT_EQ(got.error().message(),
              "サポートされていない回転角度です (90, 180, 270 のみ対応): " + std::to_string(angle));
  }
}

TEST(Rotate, ExifOrientationsPutTheImageUpright) {
  struct Case {
    int orientation;
    int w, h;
    Landing topLeft, topMiddle;
  } cases[] = {
      {1, 3, 2, {0, 0}, {1, 0}}, {2, 3, 2, {2, 0}, {1, 0}}, {3, 3, 2, {2, 1}, {1, 1}},
      {4, 3, 2, {0, 1}, {1, 1}}, {5, 2, 3, {0, 0}, {0, 1}}, {6, 2, 3, {1, 0}, {1, 1}},
      {7, 2, 3, {1, 2}, {1, 1}}, {8, 2, 3, {0, 2}, {0, 1}}, {9, 3, 2, {0, 0}, {1, 0}},
  };
  // Orientations 5 to 8 swap the sides, giving 2 x 3. The value 9 lies outside the defined range
  // of 1 to 8 and leaves the image as it is, like 1.
  for (const auto& c : cases) {
    Result<Image> got = ApplyExifOrientation(PositionImage(3, 2), c.orientation);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->Width(), c.w) << c.orientation;
    ASSERT_EQ(got->Height(), c.h) << c.orientation;
    EXPECT_EQ(PixelAt(*got, c.topLeft.x, c.topLeft.y), (Rgba{0, 0, 0, 255})) << c.orientation;
    EXPECT_EQ(PixelAt(*got, c.topMiddle.x, c.topMiddle.y), (Rgba{1, 0, 1, 255})) << c.orientation;
  }
}

TEST(Rotate, EveryOrientationIsUndoneByItsInverse) {
  // A 3 x 2 image of distinct pixels turned and turned back comes out the same.
  const Image src = PositionImage(3, 2);
  // Indexed by orientation, so entry 0 is only filler. Flips, the half turn and the two diagonal
  // mirrors undo themselves; the quarter turns 6 and 8 undo each other. For example, 6 moves (0,0)
  // to (1,0) in the 2x3 result, and 8 moves that back to (0,0).
  const int inverse[] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    // Works on a clone because src is still needed for the comparison and for the next
    // orientation.
    Result<Image> turned = ApplyExifOrientation(src.Clone().value(), o);
    ASSERT_TRUE(turned.ok());
    Result<Image> back = ApplyExifOrientation(std::move(turned).value(), inverse[o]);
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->Width(), 3);
    ASSERT_EQ(back->Height(), 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(*back, x, y), PixelAt(src, x, y));
    }
  }
}

class RotateImageTest : public TempFolderTest {
 protected:
  // The format is passed apart from the name so that a test can store content that does not match
  // its extension. The encoded bytes are returned for tests that damage them.
  std::string Write(const std::string& name, const Image& img, std::string_view format) {
    StringSink sink;
    EXPECT_TRUE(encodeImage(sink, img, format).ok());
    WriteFileBytes(root_ / name, sink.str());
    return sink.str();
  }
  Image Read(const std::string& name) { return DecodeImage(ReadFileBytes(root_ / name)).value(); }
};

TEST_F(RotateImageTest, TurnsTheFileInPlaceAndLeavesNothingElse) {
  Write("a.png", PositionImage(30, 20), ".png");
  ASSERT_TRUE(Service(root_.string()).RotateImage("a.png", 90).ok());
  const Image got = Read("a.png");
  EXPECT_EQ(got.Width(), 20);
  EXPECT_EQ(got.Height(), 30);
  EXPECT_EQ(PixelAt(got, 19, 0), (Rgba{0, 0, 0, 255}));  // top-left went to the top-right
  // The listing would also reveal a temporary file left in the folder.
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"a.png"});
}

TEST_F(RotateImageTest, EncodesByTheNameNotTheContent) {
  // A JPEG named .png comes back as a PNG under the same name.
  Write("photo.png", PositionImage(16, 8), ".jpg");
  ASSERT_TRUE(Service(root_.string()).RotateImage("photo.png", 180).ok());
  EXPECT_EQ(SniffImageFormat(ReadFileBytes(root_ / "photo.png")), ImageFormat::kPng);
}

TEST_F(RotateImageTest, UprightsAndDropsTheExifOrientation) {
  std::filesystem::copy_file(FixtureFile("images", "orient6.jpg"), root_ / "o.jpg");
  // A turn of 360 changes nothing by itself, so the upright 16 x 32 result comes from the EXIF
  // orientation. The tag must then be gone, or a viewer would turn the picture a second time.
  ASSERT_TRUE(Service(root_.string()).RotateImage("o.jpg", 360).ok());
  const std::string written = ReadFileBytes(root_ / "o.jpg");
  EXPECT_EQ(written.find("Exif"), std::string::npos);
  const Image got = Read("o.jpg");
  EXPECT_EQ(got.Width(), 16);
  EXPECT_EQ(got.Height(), 32);
}

TEST_F(RotateImageTest, FailuresLeaveTheFileAsItWas) {
  const std::string jpeg = Write("damaged.jpg", PositionImage(64, 64), ".jpg");
  WriteFileBytes(root_ / "damaged.jpg", jpeg.substr(0, jpeg.size() / 2));
  WriteFileBytes(root_ / "notes.bmp", "BM");
  // Too wide for WebP: decodes and turns, then fails to encode.
  Write("wide.webp", SolidImage(kWebPMaxDimension + 1, 1, {9, 9, 9, 255}), ".png");
  // The damaged file with angle 45 has two faults and must report the decoding one, which fixes
  // the order: decoding comes before the angle check.
  struct Case {
    std::string file;
    int angle;
    std::string messagePrefix;
  } cases[] = {
      {"damaged.jpg", 90, "画像のデコードに失敗しました: jpeg: "},
      {"notes.bmp", 90, "未対応の画像形式です: .bmp"},
      {"damaged.jpg", 45, "画像のデコードに失敗しました"},
      {"wide.webp", 180, "画像のエンコードに失敗しました: WebPで保存できる大きさ"},
      {"missing.png", 90, "ファイルが見つかりません: missing.png"},
  };
  for (const auto& c : cases) {
    const auto before = Entries(root_);
    // A missing file is held as an empty string, which skips the byte comparison at the end of the
    // loop.
    const std::string bytes =
        std::filesystem::exists(root_ / c.file) ? ReadFileBytes(root_ / c.file) : std::string();
    Status s = Service(root_.string()).RotateImage(c.file, c.angle);
    ASSERT_FALSE(s.ok()) << c.file;
    // rfind with position 0 can match only at the start, so this is a prefix test; the decoder's
    // own detail after the prefix stays free.
    EXPECT_EQ(s.error().message().rfind(c.messagePrefix, 0), 0u) << s.error().message();
    EXPECT_EQ(Entries(root_), before) << c.file;
    if (!bytes.empty()) {
      EXPECT_EQ(ReadFileBytes(root_ / c.file), bytes) << c.file;
    }
  }
}

}  // namespace
}  // namespace vuzel
