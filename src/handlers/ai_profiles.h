// Runtime meaning of the AI provider profiles: readiness, the installed command-line tools, and
// the mask that stands for a stored API key wherever profiles are shown.
#pragma once

#include <string>
#include <vector>

#include "ai/key_mask.h"
#include "config/config.h"

namespace vuzel {

// Sets IsReady and ResolvedPath from the profile's type and fields.
void RefreshProfileRuntimeState(AIProviderProfile& profile);
// The command-line tools found, tried in the order "agy", "codex".
std::vector<std::string> DetectInstalledCLIs();
// A copy for the browser: refreshed, HasAPIKey set, a non-empty key replaced by the mask.
AIProviderProfile MaskedProfileForDisplay(AIProviderProfile profile);

}  // namespace vuzel
