/*
 * Decides which key a request carries by comparing the normalised base URLs of the request and the
 * saved profile.
 */
#include "ai/key_scope.h"

#include "ai/key_mask.h"
#include "ai/openai_client.h"
#include "base/strings.h"

namespace vuzel::ai {

std::string KeyHomeURL(std::string_view type, std::string_view baseURL) {
  return JoinAPIURL(ResolveChatEndpoint(type, TrimSpace(baseURL)).BaseURL, "");
}

KeyChoice ChooseAPIKey(std::string_view typed, const SavedKey& saved, std::string_view type,
                       std::string_view baseURL) {
  // The mask only stands for the stored key, so it counts as nothing typed.
  if (!typed.empty() && typed != kAPIKeyMask) return {std::string(typed), false};
  if (saved.Key.empty()) return {};
  if (KeyHomeURL(type, baseURL) != KeyHomeURL(saved.Type, saved.BaseURL)) return {{}, true};
  return {saved.Key, false};
}

}  // namespace vuzel::ai
