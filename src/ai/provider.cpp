/*
 * Routes a prompt pair to the backend named by the profile's type and brings the results into one
 * form, with zero token counts for local tools.
 */
#include "ai/provider.h"

#include "ai/cli_tools.h"
#include "ai/openai_client.h"

namespace vuzel::ai {

namespace {

// Command-line tools report no token usage.
Result<CallResult> withoutUsage(Result<std::string> text) {
  if (!text.ok()) return text.error();
  return CallResult{std::move(*text), {}};
}

}  // namespace

// Must name the same types as the branches of CallProvider; a new local tool has to be added in
// both.
bool SpeaksChatAPI(std::string_view type) {
  return type != "agy" && type != "codex" && type != "custom";
}

Result<CallResult> CallProvider(const ContextPtr& ctx, const AIProviderProfile& profile,
                                const Prompt& prompt) {
  if (profile.Type == "agy") {
    return withoutUsage(
        invokeAgy(ctx, prompt.System, prompt.User, profile.CLIModel, profile.CLIPath));
  }
  if (profile.Type == "codex") {
    return withoutUsage(
        invokeCodex(ctx, prompt.System, prompt.User, profile.CLIModel, profile.CLIPath));
  }
  if (profile.Type == "custom") {
    return withoutUsage(invokeCustom(ctx, prompt.System, prompt.User, profile.CustomCommand));
  }
  // Unknown types end up here too, so the endpoint then follows from the base URL.
  return invokeOpenAI(ctx, prompt.System, prompt.User, profile.Model, prompt.JSONMode,
                      profile.APIKey, profile.BaseURL, profile.Type);
}

}  // namespace vuzel::ai
