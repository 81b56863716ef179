// The environment handed to command-line AI tools: this process's, without the variables that
// would make a nested agent session misbehave (an editor integration's own settings).
#pragma once

#include <string>
#include <vector>

namespace vuzel::ai {

// `env` ("NAME=value" entries) without those beginning with ANTIGRAVITY_, GEMINI_ or AGY_
// (letter case counts).
std::vector<std::string> cleanCLIEnv(const std::vector<std::string>& env);
// The same for this process's environment.
std::vector<std::string> cleanCLIEnv();

}  // namespace vuzel::ai
