/*
 * Checks that RemoveTree deletes a whole folder without following links, and that FolderChain,
 * which walks folders through descriptors, notices when it is no longer where it started. Each
 * test works below base_, which is removed before and after it with RemoveTree itself.
 */
#include "base/remove_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/folder_chain.h"
#include "support/deep_tree.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart.
    base_ = fs::path(::testing::TempDir()) / ("remove_tree_" + std::to_string(::getpid()));
    ASSERT_TRUE(RemoveTree(base_.string()).ok());
    fs::create_directories(base_);
  }
  void TearDown() override { EXPECT_TRUE(RemoveTree(base_.string()).ok()); }
  void Touch(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  fs::path base_;
};

TEST_F(RemoveTreeTest, RemovesEverythingButWhatLinksPointTo) {
  Touch(base_ / "outside" / "keep.txt", "keep");
  Touch(base_ / "tree" / "a.txt", "a");
  Touch(base_ / "tree" / "sub" / "b.txt", "b");
  Touch(base_ / "tree" / "locked" / "c.txt", "c");
  fs::create_symlink(base_ / "outside", base_ / "tree" / "sub" / "dirlink");
  fs::create_symlink(base_ / "outside" / "keep.txt", base_ / "tree" / "filelink");
  // Without write permission on a folder, an ordinary user cannot delete its entries, so the
  // removal has to cope with that for c.txt.
  fs::permissions(base_ / "tree" / "locked", fs::perms(0500));
  ASSERT_TRUE(RemoveTree((base_ / "tree").string()).ok());
  EXPECT_FALSE(fs::exists(base_ / "tree"));
  EXPECT_TRUE(fs::exists(base_ / "outside" / "keep.txt"));
  EXPECT_TRUE(RemoveTree((base_ / "tree").string()).ok());  // missing: nothing to do
}

TEST_F(RemoveTreeTest, TreeDeeperThanAnyPathOrStack) {
  fs::create_directories(base_ / "deep");
  // With two bytes a level, the full path would take about 40,000 bytes, far above the usual
  // system limit of 4096, so the leaf cannot be opened by its full path.
  ASSERT_TRUE(MakeDeepChain((base_ / "deep").string(), 20000, "d", "leaf.txt", "x"));
  Touch(base_ / "deep" / "z.txt", "z");
  Status s = RemoveTree((base_ / "deep").string());
  // The message is cut because it could contain a very long path.
  ASSERT_TRUE(s.ok()) << s.error().message().substr(0, 200);
  EXPECT_FALSE(fs::exists(base_ / "deep"));
}

TEST_F(RemoveTreeTest, ChainRefusesToClimbOutOfAMovedFolder) {
  fs::create_directories(base_ / "a" / "b");
  fs::create_directories(base_ / "elsewhere");
  // The chain takes over the descriptor. Enter and Leave return 0 or an errno value.
  FolderChain chain(UniqueFd(::open((base_ / "a").c_str(), O_RDONLY | O_DIRECTORY)));
  ASSERT_EQ(chain.Enter("b"), 0);
  EXPECT_EQ(chain.depth(), 1u);
  EXPECT_EQ(chain.Leave(), 0);
  EXPECT_EQ(chain.Leave(), EINVAL);  // nothing above the start
  ASSERT_EQ(chain.Enter("b"), 0);
  fs::rename(base_ / "a" / "b", base_ / "elsewhere" / "b");
  // After the rename, the parent of b is elsewhere and no longer a, so going up would continue in
  // the wrong folder.
  EXPECT_EQ(chain.Leave(), ESTALE);
  fs::create_symlink(base_ / "elsewhere", base_ / "a" / "link");
  FolderChain top(UniqueFd(::open((base_ / "a").c_str(), O_RDONLY | O_DIRECTORY)));
  EXPECT_EQ(top.Enter("link"), ENOTDIR);  // links are never followed
}

}  // namespace
}  // namespace vuzel
