/*
 * Checks how configured directories and PATH merge into one search order, how tool names are
 * resolved against it, and how the order is written into an environment list for a child process.
 * The tests take their directories and PATH from the shared ExecutableDirs fixture. The expected
 * strings rely on its PATH naming sys before custom.
 */
#include "platform/env_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "support/executable_dirs.h"

namespace vuzel {
namespace {

TEST_F(ExecutableDirs, RecognizedPathsDeduplicateAndMarkExistence) {
  const std::string custom = (root_ / "custom").string();
  // Four inputs give two custom entries: the repeat and the blank one vanish. PATH then adds only
  // sys, because custom is already listed.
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
      {custom, {}, custom},        // an existing absolute path as it is
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveExecutable(c.name, c.customs), c.want) << c.name;
}

TEST_F(ExecutableDirs, EnhancedPathPutsCustomDirectoriesFirst) {
  const std::string custom = (root_ / "custom").string();
  const std::string sys = (root_ / "sys").string();
  // " /a " and "/a" collapse into one entry, and /a need not exist to be kept. custom moves ahead
  // of sys and is not repeated at its old place in PATH.
  EXPECT_EQ(BuildEnhancedPathString({" /a ", "/a", custom}), "/a:" + custom + ":" + sys);
  EXPECT_EQ(BuildEnhancedPathString({}), sys + ":" + custom);
}

TEST_F(ExecutableDirs, EnhancedEnvironment) {
  // The tail is this process's PATH, not the "/x" of the base lists below: the old value in the
  // base is replaced, not extended.
  const std::string enhanced = "/c:" + (root_ / "sys").string() + ":" + (root_ / "custom").string();
  struct Case {
    const char* name;
    std::vector<std::string> customs;
    std::vector<std::string> base;
    // Order matters in the comparison: the variable keeps its position and spelling, and is
    // appended only when absent. PATHS must not be taken for PATH just because it starts the same
    // way.
    std::vector<std::string> want;
  } cases[] = {
      {"no_custom_paths_unchanged", {}, {"A=1", "PATH=/x"}, {"A=1", "PATH=/x"}},
      {"path_replaced_in_place",
       {"/c"},
       {"A=1", "PATH=/x", "B=2"},
       {"A=1", "PATH=" + enhanced, "B=2"}},
      {"other_spelling_kept", {"/c"}, {"A=1", "Path=/x"}, {"A=1", "Path=" + enhanced}},
      {"exact_name_wins", {"/c"}, {"path=/y", "PATH=/x"}, {"path=/y", "PATH=" + enhanced}},
      {"appended_when_missing",
       {"/c"},
       {"A=1", "PATHS=/x"},
       {"A=1", "PATHS=/x", "PATH=" + enhanced}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildEnhancedEnv(c.customs, c.base), c.want) << c.name;
}

TEST_F(ExecutableDirs, EnhancedEnvironmentDefaultsToThisProcess) {
  std::vector<std::string> own;
  // environ is an array of "NAME=value" strings that ends with a null pointer.
  for (char** e = ::environ; *e != nullptr; ++e) own.emplace_back(*e);
  // An empty base stands for the environment of this process.
  EXPECT_EQ(BuildEnhancedEnv({}, {}), own);
  std::vector<std::string> env = BuildEnhancedEnv({"/c"}, {});
  // The same size shows that PATH was replaced and not added a second time.
  ASSERT_EQ(env.size(), own.size());
  EXPECT_EQ(std::count(env.begin(), env.end(),
                       "PATH=/c:" + (root_ / "sys").string() + ":" + (root_ / "custom").string()),
            1);
}

}  // namespace
}  // namespace vuzel
