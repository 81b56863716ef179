/*
 * Checks how a destination name is chosen when the wanted one is taken: a number is put before the
 * last dot and raised until a name is free. The fixture's temporary folder supplies real files, a
 * directory and a dangling link as obstacles.
 */
#include "images/file_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/image_files.h"

namespace vuzel {
namespace {

class UniqueDestinationTest : public TempFolderTest {};

TEST_F(UniqueDestinationTest, NumbersTheStemUntilANameIsFree) {
  for (const char* taken : {"photo.png", "photo_1.png", "README", "archive.tar.gz", ".png",
                            "cat_edited.jpg", "scan_white.jpg", "x_pad.gif", "pic.webp"}) {
    WriteFileBytes(root_ / taken, "x");
  }
  // Directories hold their names just as files do, and are numbered the same way: folder.d becomes
  // folder_1.d.
  std::filesystem::create_directory(root_ / "folder.d");
  ::symlink("nowhere", (root_ / "dangling.png").c_str());
  struct Case {
    const char* name;
    std::string want;
    bool renamed;
  } cases[] = {
      {"free.png", "free.png", false},
      {"photo.png", "photo_2.png", true},
      {"README", "README_1", true},
      {"archive.tar.gz", "archive.tar_1.gz", true},
      {".png", "_1.png", true},
      {"cat_edited.jpg", "cat_edited_1.jpg", true},
      {"scan_white.jpg", "scan_white_1.jpg", true},
      {"x_pad.gif", "x_pad_1.gif", true},
      {"pic.webp", "pic_1.webp", true},
      {"folder.d", "folder_1.d", true},
      {"dangling.png", "dangling_1.png", true},  // a link to nothing still holds its name
  };
  // photo.png and photo_1.png both exist, so the result is photo_2.png. Only the last extension is
  // split off, giving archive.tar_1.gz, and ".png" counts as an empty stem, giving _1.png.
  for (const auto& c : cases) {
    Result<UniqueDestination> got = GetUniqueDestinationPath(root_.string(), c.name);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got->Path, (root_ / c.want).string()) << c.name;
    EXPECT_EQ(got->Renamed, c.renamed) << c.name;
  }
}

TEST_F(UniqueDestinationTest, GivesUpInAnOrderlyWayWhenNoNameCanBeChecked) {
  // Below a file every query fails with "not a directory": every candidate counts as taken.
  WriteFileBytes(root_ / "file", "x");
  // The search has to end with an error here instead of counting on forever.
  const std::string dir = (root_ / "file").string();
  Result<UniqueDestination> got = GetUniqueDestinationPath(dir, "a.png");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "空いているファイル名が見つかりません: " + dir + "/a.png");
}

}  // namespace
}  // namespace vuzel
