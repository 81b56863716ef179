/*
 * Checks the runtime fields worked out for a provider profile, the list of detected tools, and the
 * masked copy for display, using the fixture's executable directories.
 */
#include "ai/profiles.h"

#include <gtest/gtest.h>

#include "support/executable_dirs.h"

namespace vuzel {
namespace {

TEST_F(ExecutableDirs, ProfileReadinessAndDetectedTools) {
  struct Case {
    AIProviderProfile p;
    bool ready;
    std::string resolved;
  } cases[] = {
      {{.Type = "openai", .APIKey = " "}, false, ""},
      {{.Type = "deepseek", .APIKey = "k", .ResolvedPath = "stale"}, true, ""},
      {{.Type = "openai_compat", .BaseURL = "http://127.0.0.1:1/v1"}, true, ""},
      {{.Type = "custom", .CustomCommand = "llm {prompt}"}, true, ""},
      {{.Type = "codex"}, true, (root_ / "sys" / "codex").string()},
      {{.Type = "agy"}, false, "agy"},
      {{.Type = "something", .APIKey = "k"}, true, ""},
  };
  // Taken by reference because the refresh writes into the profile. It also clears leftovers:
  // "stale" becomes empty for deepseek. A tool that is not found keeps its bare name, "agy", as
  // path and is not ready.
  for (auto& c : cases) {
    RefreshProfileRuntimeState(c.p);
    EXPECT_EQ(c.p.IsReady, c.ready) << c.p.Type;
    EXPECT_EQ(c.p.ResolvedPath, c.resolved) << c.p.Type;
  }
  EXPECT_EQ(DetectInstalledCLIs(), std::vector<std::string>{"codex"});

  AIProviderProfile shown = MaskedProfileForDisplay({.Type = "openai", .APIKey = "sk-secret"});
  EXPECT_EQ(shown.APIKey, "********");
  EXPECT_TRUE(shown.HasAPIKey);
  EXPECT_TRUE(shown.IsReady);
}

}  // namespace
}  // namespace vuzel
