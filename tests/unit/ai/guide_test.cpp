/*
 * Checks how help pages are joined into one manual and which pages are built in.
 */
#include "ai/guide.h"

#include <gtest/gtest.h>

#include <vector>

namespace vuzel::ai {
namespace {

// Each page gets a header line with a newline before it, and its content is added unchanged: "A\n"
// leaves a blank line before the next header, "D" ends the text. The .md ending is matched with
// case.
TEST(BuildManual, JoinsMarkdownPagesInOrderAndSkipsOthers) {
  const std::vector<GuideFile> files = {
      {"a.md", "A\n"}, {"b.txt", "skip"}, {"c.MD", "skip"}, {"d.md", "D"}};
  EXPECT_EQ(BuildManual(files), "\n--- a.md ---\nA\n\n--- d.md ---\nD");
}

TEST(GuideFiles, TheTenPagesInByteOrder) {
  std::vector<std::string> names;
  for (const GuideFile& f : GuideFiles()) {
    names.emplace_back(f.name);
    EXPECT_GT(f.content.size(), 1000u) << f.name;
    EXPECT_TRUE(f.content.starts_with("# ")) << f.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"actions.md", "annotation.md", "browsing.md",
                                             "folder-management.md", "getting-started.md",
                                             "initial-setup.md", "inspection.md", "installation.md",
                                             "migration.md", "settings.md"}));
  EXPECT_EQ(GuidePage("settings.md"), GuideFiles().back().content);
  EXPECT_TRUE(GuidePage("nope.md").empty());
}

}  // namespace
}  // namespace vuzel::ai
