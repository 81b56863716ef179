/*
 * Runs the trash functions on real files: moving items in, counting them, emptying, and the text
 * helpers for info paths, sizes and JSON. The fixture redirects the home trash through
 * XDG_DATA_HOME, so it must be set up before any call that looks the trash up. An item in the
 * trash is a pair, the moved file under files and a .trashinfo record under info, and the tests
 * compare both folders after each step. One test also uses /dev/shm to reach a trash outside the
 * home file system.
 */
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/json_writer.h"
#include "base/remove_tree.h"
#include "platform/trash_dirs.h"
#include "support/deep_tree.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A file that cannot be opened reads as "", so a missing info file shows up as a failed
// comparison.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted because directory iteration has no fixed order; a folder that does not exist counts as
// empty, which covers a trash not created yet.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A private home trash: XDG_DATA_HOME points into a temporary folder for the test's duration.
class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) / ("trash_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "data");
    fs::create_directories(base_ / "lib");
    // The optional keeps an unset variable apart from one set to "", so TearDown can restore
    // either state exactly.
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldXdg_ = old;
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (oldXdg_) {
      ::setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    // Has to cope with the 20000-level chain too, which is still under lib or in the trash when
    // the deep test stops early.
    EXPECT_TRUE(RemoveTree(base_.string()).ok());
  }
  fs::path TrashDir() const { return base_ / "data" / "Trash"; }
  void Touch(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

  fs::path base_;
  std::optional<std::string> oldXdg_;
};

TEST_F(Trash, MovesWithInfoAndFreeNamesThenCountsAndEmpties) {
  const fs::path photo = base_ / "lib" / "写真 1.png";
  Touch(photo, "12345");
  ASSERT_TRUE(MoveToTrash(photo.string()).ok());
  EXPECT_FALSE(fs::exists(photo));
  EXPECT_EQ(ReadAll(TrashDir() / "files" / "写真 1.png"), "12345");
  const std::string info = ReadAll(TrashDir() / "info" / "写真 1.png.trashinfo");
  // Each UTF-8 byte outside ASCII becomes one %XX, so 写 gives %E5%86%99, and the space gives %20,
  // while slashes stay. The base folder is inserted as it is and must hold no character that needs
  // encoding.
  const std::string encoded = (base_ / "lib").string() + "/%E5%86%99%E7%9C%9F%201.png";
  EXPECT_TRUE(std::regex_match(
      info, std::regex("\\[Trash Info\\]\nPath=" + encoded +
                       "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  struct stat st {};
  ASSERT_EQ(::stat((TrashDir() / "files").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same name again, and a folder: free names, the folder as one item.
  Touch(photo, "abc");
  Touch(base_ / "lib" / "album" / "a.png", "1234567");
  Touch(base_ / "lib" / "album" / "deep" / "b.png", "12");
  ASSERT_TRUE(MoveToTrash(photo.string()).ok());
  ASSERT_TRUE(MoveToTrash((base_ / "lib" / "album").string()).ok());
  // The second photo gets its suffix before the extension, 写真 1_1.png, and its info file takes the
  // same new name, which keeps the pairs matched.
  EXPECT_EQ(Names(TrashDir() / "files"),
            (std::vector<std::string>{"album", "写真 1.png", "写真 1_1.png"}));
  EXPECT_EQ(Names(TrashDir() / "info"),
            (std::vector<std::string>{"album.trashinfo", "写真 1.png.trashinfo",
                                      "写真 1_1.png.trashinfo"}));

  Result<TrashStats> stats = GetTrashStats();
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  EXPECT_EQ(stats->ItemCount, 3);
  // The two photos give 5 and 3, the files inside album 7 and 2: a folder is one item, but its
  // size is the sum over its whole tree.
  EXPECT_EQ(stats->SizeBytes, 5 + 3 + 7 + 2);
  EXPECT_EQ(stats->FormattedSize, "17 B");
  EXPECT_EQ(stats->OS, "linux");

  // An info file whose item is gone is cleared too; a read-only folder does not stop emptying.
  Touch(TrashDir() / "info" / "orphan.trashinfo", "[Trash Info]\n");
  // Without the write bit on deep, an ordinary user cannot unlink b.png inside it until the mode
  // is changed.
  fs::permissions(TrashDir() / "files" / "album" / "deep", fs::perms(0500));
  ASSERT_TRUE(EmptyTrash().ok());
  EXPECT_TRUE(Names(TrashDir() / "files").empty());
  EXPECT_TRUE(Names(TrashDir() / "info").empty());
  stats = GetTrashStats();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->ItemCount, 0);
  EXPECT_TRUE(EmptyTrash().ok());  // nothing to do
}

TEST_F(Trash, OtherFileSystemUsesItsOwnTopDirTrash) {
  const fs::path shm = "/dev/shm";
  const fs::path own = shm / (".Trash-" + std::to_string(::getuid()));
  struct stat here {
  }, there{};
  // The test needs a device other than the base folder's, and a trash folder that does not exist
  // yet, since it empties and deletes that folder below.
  if (::stat(base_.c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev || fs::exists(own)) {
    GTEST_SKIP() << "no separate, unused file system at /dev/shm";
  }
  const fs::path file = shm / ("trash_test_" + std::to_string(::getpid()) + ".png");
  Touch(file, "shm");
  // All results are collected and /dev/shm is cleaned up before the first ASSERT, because a
  // failing ASSERT returns at once and would leave files behind that make the next run skip.
  Status moved = MoveToTrash(file.string());
  const std::vector<std::string> files = Names(own / "files");
  const std::string info = ReadAll(own / "info" / (file.filename().string() + ".trashinfo"));
  Result<TrashStats> stats = GetTrashStats();
  Status emptied = EmptyTrash();
  const std::vector<std::string> afterEmpty = Names(own / "files");
  fs::remove_all(own);
  fs::remove(file);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(files, std::vector<std::string>{file.filename().string()});
  // Relative to the top directory, as the standard asks of a top directory's trash.
  EXPECT_NE(info.find("Path=" + file.filename().string() + "\n"), std::string::npos) << info;
  EXPECT_FALSE(fs::exists(TrashDir() / "files"));  // never copied to the home trash
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->ItemCount, 1);
  EXPECT_TRUE(emptied.ok());
  EXPECT_TRUE(afterEmpty.empty());
}

TEST_F(Trash, DeepFolderCountsAndEmpties) {
  const fs::path deep = base_ / "lib" / "deep";
  fs::create_directories(deep);
  // The names alone come to about 40000 bytes of path, so counting and emptying cannot rely on one
  // full path to the leaf.
  ASSERT_TRUE(MakeDeepChain(deep.string(), 20000, "d", "leaf.png", "12345"));
  Touch(deep / "top.png", "123");
  ASSERT_TRUE(MoveToTrash(deep.string()).ok());
  Result<TrashStats> stats = GetTrashStats();
  // Messages are cut to 200 bytes to keep the failure output readable should they carry a very
  // long path.
  ASSERT_TRUE(stats.ok()) << stats.error().message().substr(0, 200);
  EXPECT_EQ(stats->ItemCount, 1);
  EXPECT_EQ(stats->SizeBytes, 5 + 3);
  Status emptied = EmptyTrash();
  ASSERT_TRUE(emptied.ok()) << emptied.error().message().substr(0, 200);
  EXPECT_TRUE(Names(TrashDir() / "files").empty());
  EXPECT_TRUE(Names(TrashDir() / "info").empty());
}

// An empty top directory stands for the home trash and gives an absolute path. Otherwise the top
// directory and its slash are cut off, whether or not it is written with a trailing slash:
// "/srv/album" below "/" becomes "srv/album".
TEST(TrashInfoPath, AbsoluteAtHomeRelativeBelowATopDir) {
  struct Case {
    std::string item, topdir, want;
  } cases[] = {
      {"/home/u/写真 1.png", "", "/home/u/%E5%86%99%E7%9C%9F%201.png"},
      {"/mnt/usb/photos/a b.png", "/mnt/usb", "photos/a%20b.png"},
      {"/mnt/usb/photos/a.png", "/mnt/usb/", "photos/a.png"},
      {"/srv/album", "/", "srv/album"},
      // Not below the top directory (cannot come from a resolved path): left absolute.
      {"/mnt/usbx/a.png", "/mnt/usb", "/mnt/usbx/a.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trash_platform::TrashInfoPath(c.item, c.topdir), c.want) << c.item;
  }
}

// Each refusal is checked by its exact message. The NUL case uses an s literal, since a plain C
// string would end at the NUL and lose the rest of the path.
TEST_F(Trash, Refusals) {
  Touch(base_ / "lib" / "a.png", "x");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"", "ルートディレクトリまたは無効なパスは指定できません: "},
      {".", "ルートディレクトリまたは無効なパスは指定できません: ."},
      {"/", "ルートディレクトリまたは無効なパスは指定できません: /"},
      {"/..", "ルートディレクトリまたは無効なパスは指定できません: /.."},
      {(base_ / "lib" / "missing.png").string(),
       "対象が見つかりません: " + (base_ / "lib" / "missing.png").string()},
      {(base_ / "lib" / "a.png").string() + "\0/x"s,
       "ごみ箱移動失敗: パスにNUL文字を含めることはできません"},
      // The trash itself (and what holds it) cannot go into the trash.
      {(base_ / "data").string(),
       "ごみ箱移動失敗: trash " + (base_ / "data").string() + ": invalid argument"},
  };
  for (const Case& c : cases) {
    Status s = MoveToTrash(c.path);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().message(), c.want);
  }
  // a.png is what the NUL path would name if it were cut at the NUL, so it must still be there.
  EXPECT_TRUE(fs::exists(base_ / "lib" / "a.png"));
  EXPECT_TRUE(fs::exists(base_ / "data"));
}

TEST(FormatBytes, Table) {
  struct Case {
    int64_t n;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {int64_t{5} << 30, "5.0 GB"},
      {int64_t{3} << 40, "3.0 TB"},
      {int64_t{2} << 50, "2.0 PB"},
      {int64_t{4096} << 50, "4096.0 PB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatBytes(c.n), c.want) << c.n;
}

// permission_required and message disappear when false or empty, while the counts, the formatted
// size and the OS are written even when they are 0 or "".
TEST(TrashStatsJson, OptionalMembersLeftOut) {
  JsonWriter plain;
  WriteJson(
      plain,
      TrashStats{.ItemCount = 2, .SizeBytes = 1536, .FormattedSize = "1.5 KB", .OS = "linux"});
  EXPECT_EQ(plain.str(),
            R"({"item_count":2,"size_bytes":1536,"formatted_size":"1.5 KB","os":"linux"})");
  JsonWriter full;
  WriteJson(full, TrashStats{.PermissionRequired = true, .OS = "linux", .Message = "m"});
  EXPECT_EQ(full.str(),
            R"({"item_count":0,"size_bytes":0,"formatted_size":"","permission_required":true,)"
            R"("os":"linux","message":"m"})");
}

}  // namespace
}  // namespace vuzel
