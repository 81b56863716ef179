/*
 * Checks how Service turns a path relative to its root into an absolute one. ResolveSafePath works
 * on the text of the path and accepts names that do not exist, while resolveImageFullPath also
 * requires a regular file on disk. Both tables keep the expected path or the expected error
 * message in one field, and `ok` tells which it is.
 */
#include "library/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vuzel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The process id in the folder's name keeps test processes running side by side apart. The named
// pipe stands for an entry that exists but is neither a file nor a folder.
class Resolvers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("resolvers_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub" / "folder");
    std::ofstream(root_ / "x.png") << "x";
    std::ofstream(root_ / "sub" / "a.png") << "a";
    std::ofstream(root_ / "a..b.png") << "legal name";
    ::mkfifo((root_ / "pipe.png").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Abs(const std::string& rel) const {
    return (root_ / rel).lexically_normal().string();
  }

  fs::path root_;
};

// The path is normalised before it is judged: "sub/../x.png" becomes "x.png" and passes, while
// "sub/../../x" still climbs out and fails. Two dots inside a name are refused as well, even for
// the existing "a..b.png". The `s` literals keep the text after the NUL, which must show up in the
// message.
TEST_F(Resolvers, ResolveSafePath) {
  const Service svc(root_.string() + "/");
  struct Case {
    std::string rel;
    bool allowRoot;
    std::string want;  // absolute path below the root, or the error message
    bool ok;
  } cases[] = {
      {"", true, root_.string(), true},
      {".", true, root_.string(), true},
      {"/", true, root_.string(), true},
      {"", false, "ルートディレクトリまたは無効なパスは指定できません", false},
      {".", false, "ルートディレクトリまたは無効なパスは指定できません", false},
      {"sub/a.png", false, Abs("sub/a.png"), true},
      {"sub/../x.png", false, Abs("x.png"), true},
      {"/x.png", false, Abs("x.png"), true},
      {"new/dir", false, Abs("new/dir"), true},  // need not exist
      {"../x.png", false, "不正なパスです: ../x.png", false},
      {"a..b.png", false, "不正なパスです: a..b.png", false},
      {"sub/../../x", true, "不正なパスです: sub/../../x", false},
      {"x\0/../../etc"s, false, "不正なパスです: x\0/../../etc"s, false},
      {"a\0b.png"s, false, "不正なパスです: a\0b.png"s, false},
  };
  for (const auto& c : cases) {
    Result<std::string> got = svc.ResolveSafePath(c.rel, c.allowRoot);
    ASSERT_EQ(got.ok(), c.ok) << c.rel;
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.rel;
  }
}

TEST_F(Resolvers, ResolveAgainstRelativeRoot) {
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  const Service svc("sub");
  Result<std::string> got = svc.ResolveSafePath("a.png", false);
  // The working directory is put back before the first ASSERT, so that a failure cannot leave
  // later tests inside root_.
  fs::current_path(cwd);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, Abs("sub/a.png"));
}

// A missing file gets its own message, but other stat failures are passed on with the system's
// reason. "x.png/inner" goes through a file as if it were a folder, and the 304-character name
// exceeds the usual limit of 255.
TEST_F(Resolvers, ResolveImageFullPath) {
  const Service svc(root_.string());
  struct Case {
    std::string rel, want;
    bool ok;
  } cases[] = {
      {"x.png", Abs("x.png"), true},
      {"./sub/a.png", Abs("sub/a.png"), true},
      {"", "無効なファイルパスです", false},
      {"/", "無効なファイルパスです", false},
      {"../x.png", "不正なパスです: ../x.png", false},
      {"sub/folder", "ファイルではありません: sub/folder", false},
      {"pipe.png", "ファイルではありません: pipe.png", false},
      {"sub/missing.png", "ファイルが見つかりません: sub/missing.png", false},
      {"x.png/inner", "stat " + Abs("x.png/inner") + ": not a directory", false},
      {std::string(300, 'n') + ".png",
       "stat " + Abs(std::string(300, 'n') + ".png") + ": file name too long", false},
  };
  for (const auto& c : cases) {
    Result<std::string> got = svc.resolveImageFullPath(c.rel);
    ASSERT_EQ(got.ok(), c.ok) << c.rel;
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.rel;
  }
}

}  // namespace
}  // namespace vuzel
