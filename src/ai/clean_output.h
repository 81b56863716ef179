// Reasoning models wrap their thinking in tags; only the answer after them is wanted.
#pragma once

#include <string>
#include <string_view>

namespace vuzel::ai {

// `text` without <think>…</think> and <thought>…</thought> blocks and stray single tags, trimmed.
std::string cleanOutput(std::string_view text);

}  // namespace vuzel::ai
