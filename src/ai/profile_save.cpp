/*
 * Merges a submitted settings form into the configuration. A submitted profile list is completed
 * in a copy, taking kept keys from the stored list, and then replaces that list; without one, the
 * single key and model fields are written into the matching stored profiles.
 */
#include "ai/profile_save.h"

#include <fmt/format.h>

#include "ai/profiles.h"

namespace vuzel::ai {

namespace {

const AIProviderProfile* storedProfile(const std::vector<AIProviderProfile>& stored,
                                       const std::string& id) {
  for (const AIProviderProfile& p : stored) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

// The key a submitted profile ends with, by its api_key_action.
std::string keptKey(const AIProviderProfile& submitted, const AIProviderProfile* stored) {
  const std::string& action = submitted.APIKeyAction;
  if (action == "clear") return {};
  if (action == "update") return submitted.APIKey;
  if (action == "keep") return stored != nullptr ? stored->APIKey : submitted.APIKey;
  // Without a known action, an empty key or the mask counts as untouched: a stored "abc" survives
  // both, while a submitted "xyz" replaces it.
  const bool unchanged = submitted.APIKey.empty() || submitted.APIKey == kAPIKeyMask;
  if (unchanged && stored != nullptr && !stored->APIKey.empty()) return stored->APIKey;
  return submitted.APIKey;
}

}  // namespace

void ApplyAISettings(Config& c, const AISettingsSubmission& s, int64_t nowNanos) {
  // An empty key is accepted and clears the stored one, whereas an empty model below is ignored.
  if (s.OpenAIApiKey && *s.OpenAIApiKey != kAPIKeyMask) c.OpenAIApiKey = *s.OpenAIApiKey;
  if (s.OpenAIModel && !s.OpenAIModel->empty()) c.OpenAIModel = *s.OpenAIModel;

  if (s.AIProviders) {
    std::vector<AIProviderProfile> next = *s.AIProviders;
    for (size_t i = 0; i < next.size(); ++i) {
      AIProviderProfile& p = next[i];
      // The position keeps ids apart within one save: at time 1000, new profiles at positions 0
      // and 2 become "provider-1000" and "provider-1002".
      if (p.ID.empty()) p.ID = fmt::format("provider-{}", nowNanos + static_cast<int64_t>(i));
      // Needs the final id and the old list, so it must run before c.AIProviders is replaced
      // below.
      p.APIKey = keptKey(p, storedProfile(c.AIProviders, p.ID));
      p.APIKeyAction.clear();
      p.HasAPIKey = !p.APIKey.empty();
      RefreshProfileRuntimeState(p);
    }
    c.AIProviders = std::move(next);
  } else if (s.OpenAIApiKey || s.OpenAIModel) {
    // The legacy single-key form still reaches the OpenAI profiles.
    for (AIProviderProfile& p : c.AIProviders) {
      if (p.Type != "openai" && p.ID != "provider-3") continue;
      if (s.OpenAIApiKey && *s.OpenAIApiKey != kAPIKeyMask) p.APIKey = *s.OpenAIApiKey;
      if (s.OpenAIModel && !s.OpenAIModel->empty()) p.Model = *s.OpenAIModel;
      RefreshProfileRuntimeState(p);
    }
  }

  if (s.ActiveProviderID && !s.ActiveProviderID->empty()) c.ActiveProviderID = *s.ActiveProviderID;
}

}  // namespace vuzel::ai
