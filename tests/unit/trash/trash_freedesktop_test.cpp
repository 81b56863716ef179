/*
 * Checks moving files and folders into the home trash of the freedesktop layout. The fixture
 * points XDG_DATA_HOME at a folder of its own, so MoveToTrash fills data/Trash there and the tests
 * read back its files and info folders. The items to be trashed are made in lib, and teardown
 * restores the variable before it deletes the tree.
 */
#include "trash/trash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace vuzel {
namespace {

namespace fs = std::filesystem;

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the name, so teardown has to clear it for the next one.
    dir_ = fs::temp_directory_path() / ("vuzel-trash-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "lib");
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old != nullptr) oldData_ = old;
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (oldData_) {
      ::setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path trash() const { return dir_ / "data" / "Trash"; }
  fs::path dir_;
  // Has no value when the variable was not set, which teardown must tell apart from a variable set
  // to an empty string.
  std::optional<std::string> oldData_;
};

TEST_F(TrashTest, MovesIntoTheHomeTrashWithItsInfo) {
  const fs::path file = dir_ / "lib" / "a b%.png";
  std::ofstream(file) << "x";
  ASSERT_TRUE(MoveToTrash(file.string()).ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read(trash() / "files" / "a b%.png"), "x");
  const std::string info = read(trash() / "info" / "a b%.png.trashinfo");
  // Path is percent-encoded with its slashes kept: the space becomes %20 and the percent sign %25,
  // while the trashed file keeps its plain name.
  const std::string encoded = (dir_ / "lib").string() + "/a%20b%25.png";
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + encoded +
                                                "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:"
                                                "\\d\\d\n")))
      << info;
}

TEST_F(TrashTest, SameNameTwiceAndFolders) {
  for (int i = 0; i < 2; ++i) {
    std::ofstream(dir_ / "lib" / "same.png") << i;
    ASSERT_TRUE(MoveToTrash((dir_ / "lib" / "same.png").string()).ok());
  }
  // The first file keeps its name; the second gets _2 before the extension, and its info file
  // follows the new name.
  EXPECT_EQ(read(trash() / "files" / "same.png"), "0");
  EXPECT_EQ(read(trash() / "files" / "same_2.png"), "1");
  EXPECT_TRUE(fs::exists(trash() / "info" / "same_2.png.trashinfo"));
  fs::create_directories(dir_ / "lib" / "folder" / "inner");
  ASSERT_TRUE(MoveToTrash((dir_ / "lib" / "folder").string()).ok());
  EXPECT_TRUE(fs::is_directory(trash() / "files" / "folder" / "inner"));
}

TEST_F(TrashTest, Refusals) {
  // The last path is built with an explicit length of 3, because a plain literal would end at the
  // NUL.
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"", "ルートディレクトリまたは無効なパスは指定できません: "},
      {"/", "ルートディレクトリまたは無効なパスは指定できません: /"},
      {"./", "ルートディレクトリまたは無効なパスは指定できません: ./"},
      {(dir_ / "lib" / "none").string(),
       "対象が見つかりません: " + (dir_ / "lib" / "none").string()},
      {std::string("a\0b", 3), "ごみ箱移動失敗: パスにNUL文字を含めることはできません"},
  };
  for (const auto& c : cases) {
    Status s = MoveToTrash(c.path);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().message(), c.want);
  }
  EXPECT_FALSE(fs::exists(trash() / "files" / "none"));
}

}  // namespace
}  // namespace vuzel
