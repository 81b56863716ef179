// Saving the AI settings: the submitted profile list replaces the stored one, while the stored
// API keys survive wherever the browser sent back only the mask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace vuzel::ai {

// The keys of a save request; absent ones leave their setting alone.
struct AISettingsSubmission {
  std::optional<std::vector<AIProviderProfile>> AIProviders;
  std::optional<std::string> ActiveProviderID;
  std::optional<std::string> OpenAIApiKey;
  std::optional<std::string> OpenAIModel;
};

// Applies the submission to the AI fields of `c`. New profiles without an id get
// "provider-<nowNanos + position>".
void ApplyAISettings(Config& c, const AISettingsSubmission& s, int64_t nowNanos);

}  // namespace vuzel::ai
