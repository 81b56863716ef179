/*
 * Checks Service::SaveImage, which takes the bytes of an edited picture and stores them either as
 * a new file beside the source or over the source itself. The same PNG canvas is sent under
 * different names and flags, and the stored bytes are sniffed to see which format they were
 * encoded in. Refused calls are followed by a look at the folder and at the source's bytes.
 */
#include <gtest/gtest.h>

#include "library/service.h"
#include "media/codec.h"
#include "support/image_files.h"

namespace vuzel {
namespace {

std::string Encoded(const Image& img, std::string_view ext) {
  StringSink sink;
  EXPECT_TRUE(encodeImage(sink, img, ext).ok());
  return sink.str();
}

class SaveImageTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directories(root_ / "pets");
    WriteFileBytes(root_ / "pets/cat.jpg", Encoded(SolidImage(8, 8, {1, 2, 3, 255}), ".jpg"));
    WriteFileBytes(root_ / "pets/dog.gif", Encoded(SolidImage(8, 8, {1, 2, 3, 255}), ".gif"));
  }
  // Its 12x10 size differs from the 8x8 files on disk, so a width of 12 proves that the new
  // picture was stored.
  std::string canvas_ = Encoded(PositionImage(12, 10), ".png");
};

// The rows share one folder and depend on their order: a blank name falls back to "cat_edited",
// which the row before has already taken, hence "_1". Only the last part of a name counts, with
// backslashes as separators too, so "../x.png" stays in "pets".
TEST_F(SaveImageTest, NamesTheCopyAndEncodesByItsExtension) {
  const Service svc(root_.string());
  struct Case {
    const char* name;
    std::string want;
    ImageFormat format;
  } cases[] = {
      {"", "pets/cat_edited.jpg", ImageFormat::kJpeg},
      {"  ", "pets/cat_edited_1.jpg", ImageFormat::kJpeg},
      {"../x.png", "pets/x.png", ImageFormat::kPng},
      {"a\\b\\y.webp", "pets/y.webp", ImageFormat::kWebP},
      {"x.png", "pets/x_1.png", ImageFormat::kPng},
  };
  for (const auto& c : cases) {
    Result<std::string> got = svc.SaveImage("pets/cat.jpg", canvas_, false, c.name);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(SniffImageFormat(ReadFileBytes(root_ / c.want)), c.format) << c.want;
  }
}

TEST_F(SaveImageTest, OverwritingReplacesTheImageInItsOwnFormat) {
  // When overwriting, the name is not used: neither its base nor its .png extension has an effect.
  Result<std::string> got =
      Service(root_.string()).SaveImage("pets/dog.gif", canvas_, true, "ignored.png");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "pets/dog.gif");
  // PNG data over a GIF is stored as a GIF: the pixels reduced to the 256-colour palette.
  const std::string stored = ReadFileBytes(root_ / "pets/dog.gif");
  ASSERT_EQ(SniffImageFormat(stored), ImageFormat::kGif);
  const Image img = DecodeImage(stored).value();
  EXPECT_EQ(img.Width(), 12);
  EXPECT_EQ(Entries(root_ / "pets"), (std::vector<std::string>{"cat.jpg", "dog.gif"}));
}

// The first three rows carry a good picture and fail on the name alone, the fourth fails on the
// data, and the last two on the source path.
TEST_F(SaveImageTest, RefusalsChangeNothing) {
  struct Case {
    const char* path;
    std::string data;
    const char* name;
    std::string message;
  } cases[] = {
      {"pets/cat.jpg", canvas_, "notes.txt", "未対応の画像形式です: .txt"},
      {"pets/cat.jpg", canvas_, "noext", "未対応の画像形式です: "},
      {"pets/cat.jpg", canvas_, "..", "不正なファイル名です: .."},
      {"pets/cat.jpg", "garbage", "", "画像データのデコードに失敗しました: image: unknown format"},
      {"pets/none.jpg", canvas_, "", "ファイルが見つかりません: pets/none.jpg"},
      {"pets", canvas_, "", "ファイルではありません: pets"},
  };
  const std::string cat = ReadFileBytes(root_ / "pets/cat.jpg");
  for (const auto& c : cases) {
    Result<std::string> got = Service(root_.string()).SaveImage(c.path, c.data, false, c.name);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(Entries(root_ / "pets"), (std::vector<std::string>{"cat.jpg", "dog.gif"}));
  }
  // With overwriting on, undecodable data must be refused before the source is touched, or the
  // only copy of the picture would be lost.
  Result<std::string> over = Service(root_.string()).SaveImage("pets/cat.jpg", "garbage", true, "");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(ReadFileBytes(root_ / "pets/cat.jpg"), cat);
}

}  // namespace
}  // namespace vuzel
