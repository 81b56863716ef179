/*
 * Checks which KEY=value entries cleanCLIEnv removes: prefixes match with case and underscore, so
 * AGY_MODE goes but AGYX and gemini_x stay, in their input order.
 */
#include "ai/cli_env.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

TEST(CleanCLIEnv, DropsOnlyTheExactPrefixes) {
  const std::vector<std::string> env = {"PATH=/bin",   "GEMINI_API_KEY=x", "gemini_x=1",
                                        "AGY_MODE=2",  "AGYX=3",           "ANTIGRAVITY_IDE=4",
                                        "MY_GEMINI_=5"};
  EXPECT_EQ(cleanCLIEnv(env),
            (std::vector<std::string>{"PATH=/bin", "gemini_x=1", "AGYX=3", "MY_GEMINI_=5"}));
}

}  // namespace
}  // namespace vuzel::ai
