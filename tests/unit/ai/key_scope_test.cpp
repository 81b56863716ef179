#include "ai/key_scope.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

TEST(ChooseAPIKey, ASavedKeyGoesOnlyWhereItWasSaved) {
  struct Case {
    const char* typed;
    SavedKey saved;
    const char* type;
    const char* base;
    const char* want;
    bool withheld;
  } cases[] = {
      // Its own URL, however the slashes and blanks fall.
      {"********", {"sk", "x", "http://h:9/v1/"}, "x", "http://h:9/v1", "sk", false},
      {"", {"sk", "openai_compat", "http://h:9/v1"}, "x", " http://h:9/v1// ", "sk", false},
      // An empty URL stands for the provider's own, written out or not.
      {"", {"sk", "openai", ""}, "openai", "", "sk", false},
      {"", {"sk", "openai", ""}, "openai_compat", "https://api.openai.com/v1/", "sk", false},
      {"", {"sk", "deepseek", ""}, "openai", "https://api.deepseek.com", "sk", false},
      // Anywhere else it stays home.
      {"********", {"sk", "openai_compat", "http://h:9/v1"}, "x", "http://h:8/v1", "", true},
      {"", {"sk", "openai_compat", "http://h:9/v1"}, "x", "http://h:9/v2", "", true},
      {"", {"sk", "openai", ""}, "openai_compat", "http://attacker/v1", "", true},
      {"", {"sk", "openai", ""}, "deepseek", "", "", true},
      {"", {"sk", "deepseek", ""}, "openai", "", "", true},
      {"", {"sk", "openai", ""}, "openai", "https://api.openai.com.attacker/v1", "", true},
      // A typed key is the request's own; without a saved key there is nothing to keep back.
      {"sk-typed", {"sk", "openai", ""}, "x", "http://attacker/v1", "sk-typed", false},
      {"********", {"", "openai_compat", "http://h:9"}, "x", "http://attacker", "", false},
      {"********", {}, "openai", "", "", false},
  };
  for (const Case& c : cases) {
    const KeyChoice got = ChooseAPIKey(c.typed, c.saved, c.type, c.base);
    EXPECT_EQ(got.Key, c.want) << c.saved.BaseURL << " -> " << c.type << " " << c.base;
    EXPECT_EQ(got.Withheld, c.withheld) << c.saved.BaseURL << " -> " << c.type << " " << c.base;
  }
}

}  // namespace
}  // namespace vuzel::ai
