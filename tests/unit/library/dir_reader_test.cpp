/*
 * Checks ListSubdirectories against a small real tree that the fixture builds afresh for each test
 * and removes afterwards. One test compares whole result lists, so that order and omissions are
 * both checked. The other feeds in paths that must be refused and compares the error kind and
 * text.
 */
#include "library/dir_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vuzel {
namespace {

namespace fs = std::filesystem;

class ListSubdirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("dir_reader_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // The nested a/inner is absent from the expected lists, which shows that the listing stays on
    // one level.
    for (const char* d : {"b", "a", ".hidden", "a/inner"}) fs::create_directories(root_ / d);
    std::ofstream(root_ / "file.png") << "x";
    // A link to a folder is not listed, even when hidden names are asked for.
    fs::create_directory_symlink(root_ / "a", root_ / "link");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(ListSubdirectoriesTest, SortedDirectoriesOnlyHiddenOnRequest) {
  Result<std::vector<std::string>> plain = ListSubdirectories(root_.string(), false);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, (std::vector<std::string>{"a", "b"}));
  Result<std::vector<std::string>> all = ListSubdirectories(root_.string(), true);
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(*all, (std::vector<std::string>{".hidden", "a", "b"}));
  Result<std::vector<std::string>> empty = ListSubdirectories((root_ / "b").string(), false);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The browser passes what the user typed: every path that names no directory is kInvalid.
TEST_F(ListSubdirectoriesTest, RefusalsAreInvalid) {
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {(root_ / "missing").string(), "ディレクトリが見つかりません"},
      {(root_ / "file.png").string(), "ディレクトリが見つかりません"},
      {root_.string() + std::string(1, '\0') + "a", "ディレクトリが見つかりません"},
  };
  // To a C string call the path with a NUL would read as root_ itself, which is an existing
  // folder, so it must be refused as a whole.
  for (const Case& c : cases) {
    Result<std::vector<std::string>> got = ListSubdirectories(c.path, false);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().kind(), ErrorKind::kInvalid) << c.path;
    EXPECT_EQ(got.error().message(), c.message) << c.path;
  }
}

}  // namespace
}  // namespace vuzel
