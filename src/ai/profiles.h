// Runtime meaning of the AI provider profiles: readiness, the installed command-line tools, and
// the mask that stands for a stored API key wherever profiles are shown.
#pragma once

#include <optional>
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

// Refreshed copies, so callers can use a profile for a long call. The active profile is the
// one named active, else the first.
std::optional<AIProviderProfile> ActiveAIProfile(const Config& cfg);
std::optional<AIProviderProfile> AIProfileByID(const Config& cfg, const std::string& id);
// Whether any profile is ready to use.
bool IsAIReady(const Config& cfg);

}  // namespace vuzel
