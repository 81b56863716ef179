/*
 * Checks how submitted AI settings are merged into the stored configuration. Submitted profiles
 * are paired with stored ones by ID, and an action on each decides what happens to its key. A
 * submission without a profile list takes the legacy path, where one key is spread over matching
 * profiles.
 */
#include "ai/profile_save.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

AIProviderProfile profile(std::string id, std::string type, std::string key,
                          std::string action = "") {
  AIProviderProfile p;
  p.ID = std::move(id);
  p.Type = std::move(type);
  p.APIKey = std::move(key);
  p.APIKeyAction = std::move(action);
  return p;
}

// An explicit action outranks the text sent: "keep" ignores "new", and "clear" empties the key
// whatever came with it. Without an action, the mask or an empty text leaves a stored key alone.
// An unknown action such as "odd" stores the typed text.
TEST(ApplyAISettings, KeyActionsAgainstTheStoredProfile) {
  struct Case {
    const char* action;
    const char* sent;
    const char* storedKey;  // of the stored profile "a"
    const char* want;
  } cases[] = {
      {"clear", "********", "old", ""}, {"update", "********", "old", "********"},
      {"update", "new", "old", "new"},  {"keep", "new", "old", "old"},
      {"keep", "new", "", ""},          {"", "********", "old", "old"},
      {"", "", "old", "old"},           {"", "********", "", "********"},
      {"odd", "typed", "old", "typed"},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.AIProviders = {profile("a", "openai", c.storedKey)};
    AISettingsSubmission s;
    s.AIProviders = std::vector{profile("a", "openai", c.sent, c.action)};
    ApplyAISettings(cfg, s, 0);
    const AIProviderProfile& got = cfg.AIProviders.at(0);
    EXPECT_EQ(got.APIKey, c.want) << c.action << "/" << c.sent << "/" << c.storedKey;
    EXPECT_EQ(got.HasAPIKey, !std::string(c.want).empty());
    EXPECT_EQ(got.IsReady, !std::string(c.want).empty());
    // The action is an instruction for this one save, so it must not stay in the stored profile.
    EXPECT_TRUE(got.APIKeyAction.empty());
  }
}

// Unlike a stored profile with an empty key, where "keep" yields an empty key, a missing profile
// has nothing to keep.
TEST(ApplyAISettings, KeepWithoutStoredProfileKeepsTheSubmittedText) {
  Config cfg;
  AISettingsSubmission s;
  s.AIProviders = std::vector{profile("new", "openai", "typed", "keep")};
  ApplyAISettings(cfg, s, 0);
  EXPECT_EQ(cfg.AIProviders.at(0).APIKey, "typed");
}

TEST(ApplyAISettings, ListReplacedIdsMadeActiveKept) {
  Config cfg;
  cfg.AIProviders = {profile("x", "openai", "k"), profile("y", "openai", "k")};
  cfg.ActiveProviderID = "x";
  AISettingsSubmission s;
  s.AIProviders =
      std::vector{profile("", "custom", ""), profile("y", "openai", ""), profile("", "custom", "")};
  s.ActiveProviderID = "";
  ApplyAISettings(cfg, s, 1000);
  ASSERT_EQ(cfg.AIProviders.size(), 3u);
  // A missing ID is made from the number passed in plus the position in the list: 1000 + 0 here
  // and 1000 + 2 for the third entry, so IDs made in one save differ.
  EXPECT_EQ(cfg.AIProviders[0].ID, "provider-1000");
  EXPECT_EQ(cfg.AIProviders[1].APIKey, "k");
  EXPECT_EQ(cfg.AIProviders[2].ID, "provider-1002");
  EXPECT_EQ(cfg.ActiveProviderID, "x");  // an empty id changes nothing
}

TEST(ApplyAISettings, LegacyFieldsWithoutAList) {
  Config cfg;
  cfg.OpenAIApiKey = "legacy";
  // From a string object: GCC 12 at -O3 takes a short literal assigned here for uninitialised.
  cfg.OpenAIModel = std::string("m0");
  cfg.AIProviders = {profile("o", "openai", ""), profile("provider-3", "custom", ""),
                     profile("d", "deepseek", "dk")};
  AISettingsSubmission s;
  s.OpenAIApiKey = "new";
  s.OpenAIModel = "";
  ApplyAISettings(cfg, s, 0);
  // The new key reaches the openai profile and the custom one called provider-3, while deepseek
  // keeps "dk". The empty model field leaves "m0" in place.
  EXPECT_EQ(cfg.OpenAIApiKey, "new");
  EXPECT_EQ(cfg.OpenAIModel, "m0");
  EXPECT_EQ(cfg.AIProviders[0].APIKey, "new");
  EXPECT_TRUE(cfg.AIProviders[0].IsReady);
  EXPECT_EQ(cfg.AIProviders[1].APIKey, "new");
  EXPECT_EQ(cfg.AIProviders[2].APIKey, "dk");

  // On this path the mask means unchanged, but an empty key clears the stored one, unlike an empty
  // key in a profile without an action.
  s.OpenAIApiKey = "********";
  ApplyAISettings(cfg, s, 0);
  EXPECT_EQ(cfg.OpenAIApiKey, "new");
  s.OpenAIApiKey = "";
  ApplyAISettings(cfg, s, 0);
  EXPECT_EQ(cfg.OpenAIApiKey, "");
}

}  // namespace
}  // namespace vuzel::ai
