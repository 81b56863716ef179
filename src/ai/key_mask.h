// The text that stands for a stored API key wherever profiles are shown.
#pragma once

#include <string_view>

namespace vuzel {

// Sent instead of every stored API key; the same text coming back means "keep the stored key".
inline constexpr std::string_view kAPIKeyMask = "********";

}  // namespace vuzel
