/*
 * Converts images to WebP through Service::ConvertToWebP and checks the name of the copy, its
 * format, its pixels and its size. Sources are made in memory, encoded by Write() and stored in
 * the temporary folder, which the fixture's base supplies as root_. The service returns a path
 * relative to that root, and the tests read the result back through it. A source must keep its
 * bytes, and a failed conversion must leave the folder listing as it was.
 */
#include <gtest/gtest.h>

#include "library/service.h"
#include "media/codec.h"
#include "support/image_files.h"

namespace vuzel {
namespace {

class ConvertToWebPTest : public TempFolderTest {
 protected:
  void Write(const std::string& name, const Image& img, std::string_view format) {
    StringSink sink;
    ASSERT_TRUE(encodeImage(sink, img, format).ok());
    WriteFileBytes(root_ / name, sink.str());
  }
};

TEST_F(ConvertToWebPTest, WritesNumberedWebPCopiesBesideTheSource) {
  Write("photo.png", PositionImage(40, 30), ".png");
  Write("pic.webp", PositionImage(8, 8), ".webp");
  const std::string source = ReadFileBytes(root_ / "pic.webp");
  const Service svc(root_.string());
  struct Case {
    const char* file;
    std::string want;
  } cases[] = {
      {"photo.png", "photo.webp"},
      {"photo.png", "photo_1.webp"},
      {"pic.webp", "pic_1.webp"},  // the source itself holds the plain name
  };
  // The order matters: the first run creates photo.webp, which pushes the second run on the same
  // source to photo_1.webp.
  for (const auto& c : cases) {
    Result<std::string> got = svc.ConvertToWebP(c.file, 0, false);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(SniffImageFormat(ReadFileBytes(root_ / c.want)), ImageFormat::kWebP);
  }
  EXPECT_EQ(ReadFileBytes(root_ / "pic.webp"), source);
}

TEST_F(ConvertToWebPTest, LosslessKeepsEveryPixel) {
  Image src = PositionImage(50, 40, 200);
  src.At(0, 0)[3] = 255;
  Write("a.png", src, ".png");
  // A quality as low as 10 is passed along with the lossless flag, so equal pixels show that
  // lossless mode does not give up detail for it.
  Result<std::string> got = Service(root_.string()).ConvertToWebP("a.png", 10, true);
  ASSERT_TRUE(got.ok());
  const Image back = DecodeImage(ReadFileBytes(root_ / *got)).value();
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 50; ++x) ASSERT_EQ(PixelAt(back, x, y), PixelAt(src, x, y));
  }
}

TEST_F(ConvertToWebPTest, QualityIsTakenInto1To100) {
  // A noisy image, where quality shows in the size: 0 means 85, and 150 is written as 100.
  Image noise = Image::Create(64, 64).value();
  uint32_t seed = 1;
  for (size_t i = 0; i < noise.ByteSize(); ++i) {
    seed = seed * 1103515245 + 12345;
    // Bits 16 to 23 are used because the low bits of such a generator repeat quickly. The fixed
    // seed makes the image the same on each run: the first byte is 198.
    noise.Pix()[i] = (i % 4 == 3) ? 255 : uint8_t(seed >> 16);
  }
  Write("n.png", noise, ".png");
  const Service svc(root_.string());
  auto sizeAt = [&](int quality) {
    // Repeated conversions get new numbered names, so the size is read from the returned path, not
    // from a fixed one.
    Result<std::string> rel = svc.ConvertToWebP("n.png", quality, false);
    EXPECT_TRUE(rel.ok());
    return ReadFileBytes(root_ / *rel).size();
  };
  EXPECT_EQ(sizeAt(0), sizeAt(85));
  EXPECT_EQ(sizeAt(150), sizeAt(100));
  EXPECT_LT(sizeAt(50), sizeAt(100));
}

TEST_F(ConvertToWebPTest, FailuresWriteNothing) {
  WriteFileBytes(root_ / "bad.png", "not an image");
  // One pixel over the limit: the PNG can be written and decoded, and the conversion fails only at
  // the encoding step.
  Write("wide.png", SolidImage(kWebPMaxDimension + 1, 2, {1, 1, 1, 255}), ".png");
  struct Case {
    const char* file;
    std::string prefix;
  } cases[] = {
      {"bad.png", "画像のデコードに失敗しました: image: unknown format"},
      {"wide.png", "WebPエンコードに失敗しました: WebPで保存できる大きさ"},
  };
  for (const auto& c : cases) {
    const auto before = Entries(root_);
    Result<std::string> got = Service(root_.string()).ConvertToWebP(c.file, 85, false);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message().rfind(c.prefix, 0), 0u) << got.error().message();
    EXPECT_EQ(Entries(root_), before);
  }
}

}  // namespace
}  // namespace vuzel
