/*
 * Filters environment entries by prefix; the form without arguments copies the process's
 * environment into strings and hands them to the other.
 */
#include "ai/cli_env.h"

#include <string_view>

extern char** environ;

namespace vuzel::ai {

std::vector<std::string> cleanCLIEnv(const std::vector<std::string>& env) {
  static constexpr std::string_view kDropped[] = {"ANTIGRAVITY_", "GEMINI_", "AGY_"};
  std::vector<std::string> out;
  for (const std::string& entry : env) {
    bool drop = false;
    // The match is anchored at the start: "GEMINI_X=1" goes, "MY_GEMINI_X=1" stays.
    for (std::string_view prefix : kDropped) drop = drop || entry.starts_with(prefix);
    if (!drop) out.push_back(entry);
  }
  return out;
}

std::vector<std::string> cleanCLIEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return cleanCLIEnv(env);
}

}  // namespace vuzel::ai
