/*
 * Checks the folder list built from custom entries and PATH, and how a program name is resolved
 * against such folders, on a tree under root_ that the fixture provides.
 */
#include "sysutil/env_path.h"

#include <gtest/gtest.h>

#include "support/executable_dirs.h"

namespace vuzel {
namespace {

TEST_F(ExecutableDirs, RecognizedPathsDeduplicateAndMarkExistence) {
  const std::string custom = (root_ / "custom").string();
  // The padded path is trimmed and then equals the second one, so the two give one entry. A folder
  // that does not exist still gets its own entry, marked as absent.
  auto entries = GetRecognizedPaths({"  " + custom + " ", custom, "", "/no/such/dir"});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, custom);
  EXPECT_EQ(entries[0].source, "custom");
  EXPECT_TRUE(entries[0].exists);
  EXPECT_EQ(entries[1].path, "/no/such/dir");
  EXPECT_FALSE(entries[1].exists);
  EXPECT_EQ(entries[2].path, (root_ / "sys").string());  // the empty PATH part is skipped
  EXPECT_EQ(entries[2].source, "system");
}

TEST_F(ExecutableDirs, ResolveExecutable) {
  const std::string custom = (root_ / "custom").string();
  // A name that resolves to nothing comes back as it was given, not as an error.
  struct Case {
    std::string name;
    std::vector<std::string> customs;
    std::string want;
  } cases[] = {
      {"yt-dlp", {custom}, custom + "/yt-dlp.exe"},
      {"my", {custom}, "my"},  // no my.exe/.cmd/.bat; my.tool is not tried
      {"my.tool", {custom}, custom + "/my.tool"},
      {" codex ", {}, (root_ / "sys" / "codex").string()},
      {"notexec", {}, "notexec"},  // no execute bit
      {custom, {}, custom},          // an existing absolute path as it is
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveExecutable(c.name, c.customs), c.want) << c.name;
}

}  // namespace
}  // namespace vuzel
