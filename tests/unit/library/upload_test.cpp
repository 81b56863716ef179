/*
 * Drives Service::saveUploadedStream against a scratch folder and checks the saved name, the
 * reported fields and the bytes on disk. Input comes from an in-memory source that can be told to
 * break off part-way. SetUp rebuilds the folder for each test with an "in" folder holding a.png
 * and a stray file.png beside it; the cases count on exactly those entries for the name clash, for
 * the destination that is no directory and for the check that nothing is left behind. Error
 * messages are compared whole, so rewording one in the service breaks these tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/service.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The position sits behind a shared pointer so that the const call operator can advance it and
// copies of the source go on from the same place.
ByteSource FromString(std::string data, size_t failAfter = std::string::npos) {
  auto pos = std::make_shared<size_t>(0);
  return [data = std::move(data), pos, failAfter](char* buf, size_t n) -> Result<size_t> {
    // With the default failAfter this does not fire and the source ends by returning 0 bytes; a
    // limit of 300000 on a longer string delivers that many bytes first, then fails.
    if (*pos >= failAfter) return Error("unexpected EOF");
    const size_t k = std::min({n, data.size() - *pos, failAfter - *pos});
    std::copy_n(data.data() + *pos, k, buf);
    *pos += k;
    return k;
  };
}

class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    root_ = fs::path(::testing::TempDir()) / ("upload_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    std::ofstream(root_ / "in" / "a.png") << "old";
    std::ofstream(root_ / "file.png") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::vector<std::string> Listing(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / rel)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path root_;
};

TEST_F(Upload, NamesStayInsideTheFolder) {
  const Service svc(root_.string() + "/");
  struct Case {
    std::string sent;
    bool imagesOnly;
    std::string want;  // saved name, or the error message
    bool ok;
    bool renamed;
  } cases[] = {
      {"b.png", true, "b.png", true, false},
      {"a.png", true, "a_1.png", true, true},
      {R"(C:\x\photo.JPG)", true, "photo.JPG", true, false},
      {"D:evil.gif", true, "evil.gif", true, false},
      {"../../up.png", true, "up.png", true, false},
      {" dir/sub\\name.webp ", true, "name.webp", true, false},
      {"notes.txt", true, "対応していない画像形式です: .txt", false, false},
      {"README", true, "対応していない画像形式です: ", false, false},
      {"notes.txt", false, "notes.txt", true, false},
      {"", false, "無効なファイル名です: ", false, false},
      {" / ", false, "無効なファイル名です:  / ", false, false},
      {"..", false, "無効なファイル名です: ..", false, false},
      {"x/..", false, "無効なファイル名です: x/..", false, false},
      {"a\0b.png"s, false, "無効なファイル名です: a\0b.png"s, false, false},
  };
  // The cases share one folder and leave their files in it, so the accepted names must stay
  // distinct; a.png is taken from the start, hence a_1.png.
  for (const Case& c : cases) {
    Result<UploadResult> got =
        svc.saveUploadedStream("in", c.sent, FromString("data"), c.imagesOnly);
    ASSERT_EQ(got.ok(), c.ok) << c.sent << ": "
                              << (got.ok() ? got->SavedName : got.error().message());
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), c.want);
      continue;
    }
    EXPECT_EQ(got->SavedName, c.want);
    EXPECT_EQ(got->OriginalName, c.sent);
    EXPECT_EQ(got->RelPath, "in/" + c.want);
    EXPECT_EQ(got->Size, 4);
    EXPECT_EQ(got->Renamed, c.renamed);
    EXPECT_EQ(Read("in/" + c.want), "data");
  }
  EXPECT_EQ(Read("in/a.png"), "old");
  // "../../up.png" must have been cut down to its last component, not resolved against the root.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "up.png"));
}

TEST_F(Upload, BrokenStreamLeavesNothing) {
  const Service svc(root_.string());
  Result<UploadResult> got =
      svc.saveUploadedStream("", "big.png", FromString(std::string(1 << 20, 'x'), 300000), true);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "ファイルの書き込みに失敗しました: unexpected EOF");
  // Neither big.png nor a partial file under another name remains from the 300000 bytes that
  // arrived before the break.
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"file.png", "in"}));
}

TEST_F(Upload, Destinations) {
  const Service svc(root_.string());
  struct Case {
    std::string folder, want;
  } cases[] = {
      {"../x", "保存先ディレクトリが無効です: 不正なパスです: ../x"},
      {"nope", "保存先ディレクトリが存在しません: stat " + (root_ / "nope").string() +
                   ": no such file or directory"},
      {"file.png", "保存先がディレクトリではありません: file.png"},
  };
  for (const Case& c : cases) {
    Result<UploadResult> got = svc.saveUploadedStream(c.folder, "a.png", FromString("d"), true);
    ASSERT_FALSE(got.ok()) << c.folder;
    EXPECT_EQ(got.error().message(), c.want);
  }
  Result<UploadResult> atRoot = svc.saveUploadedStream("", "r.png", FromString("d"), true);
  ASSERT_TRUE(atRoot.ok());
  EXPECT_EQ(atRoot->RelPath, "r.png");
}

}  // namespace
}  // namespace vuzel
