/*
 * Checks WriteFileReplacing, which gives an encode callback a sink and puts what it wrote in the
 * target's place. The data first goes to a hidden temporary file beside the target, which is then
 * renamed over it. One test follows a successful replacement, the other makes the encoding, the
 * creation of the temporary file and the rename fail in turn, and compares the folder afterwards.
 */
#include "library/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/image_files.h"

namespace vuzel {
namespace {

class ReplaceFileTest : public TempFolderTest {
 protected:
  // The callback holds its own copy of the data, so it stays valid after the argument is gone.
  static std::function<Status(ImageSink&)> Writes(std::string data) {
    return [data](ImageSink& out) { return out.Write(data.data(), data.size()); };
  }
};

TEST_F(ReplaceFileTest, ReplacesTheTargetWholeWithAReadableFile) {
  const auto target = root_ / "a.png";
  WriteFileBytes(target, "old");
  ::chmod(target.c_str(), 0600);
  // Larger than the write buffer, so that the data goes out in several writes.
  const std::string data(3 << 20, 'x');
  ASSERT_TRUE(WriteFileReplacing(target.string(), Writes(data), kReplaceFileMessages).ok());
  EXPECT_EQ(ReadFileBytes(target), data);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The target started as 0600, so these bits show that its old mode is not carried over. The mask
  // ignores further bits.
  EXPECT_EQ(st.st_mode & 0644, 0644u);
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"a.png"});
}

TEST_F(ReplaceFileTest, EachFailingStepLeavesTheTargetAndNoTemporaryFile) {
  WriteFileBytes(root_ / "keep.png", "original");
  std::filesystem::create_directories(root_ / "busy.png" / "inside");
  struct Case {
    std::string target;
    std::function<Status(ImageSink&)> encode;
    const ReplaceMessages& messages;
    std::string message;
  } cases[] = {
      {(root_ / "keep.png").string(),
       [](ImageSink& out) -> Status {
         // Writing before failing makes sure that there is partial output to throw away.
         EXPECT_TRUE(out.Write("partial", 7).ok());
         return Error("boom");
       },
       kReplaceFileMessages, "画像のエンコードに失敗しました: boom"},
      {(root_ / "missing" / "x.png").string(), Writes("x"), kNewFileMessages,
       "一時ファイルの作成に失敗しました: open " + (root_ / "missing").string() + "/.x.png.tmp."},
      // A non-empty folder cannot be replaced by a file.
      {(root_ / "busy.png").string(), Writes("x"), kNewFileMessages,
       "ファイルの確定に失敗しました: rename " + root_.string() + "/.busy.png.tmp."},
      {(root_ / "busy.png").string(), Writes("x"), kReplaceFileMessages,
       "ファイルの置換に失敗しました: rename "},
  };
  for (const auto& c : cases) {
    Status s = WriteFileReplacing(c.target, c.encode, c.messages);
    ASSERT_FALSE(s.ok()) << c.target;
    // rfind from position 0 tests for a prefix, as the temporary file's name goes on after ".tmp."
    // with a part the test does not fix.
    EXPECT_EQ(s.error().message().rfind(c.message, 0), 0u) << s.error().message();
    EXPECT_EQ(Entries(root_), (std::vector<std::string>{"busy.png", "keep.png"}));
    EXPECT_EQ(ReadFileBytes(root_ / "keep.png"), "original");
  }
}

}  // namespace
}  // namespace vuzel
