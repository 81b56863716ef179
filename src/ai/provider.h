// One call to an AI provider: a system and a user prompt go to the profile's provider, the
// cleaned answer text comes back. The dispatch by the profile's type lives here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"

namespace vuzel::ai {

struct TokenUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
};

struct CallResult {
  std::string Text;
  TokenUsage Usage;  // HTTP API providers only
};

struct Prompt {
  std::string System;
  std::string User;
  // Ask an HTTP API for a JSON object (where the endpoint understands the request).
  bool JSONMode = false;
};

// Whether a profile of `type` is called over the chat-completions API (not a local tool).
bool SpeaksChatAPI(std::string_view type);

// "agy", "codex" and "custom" run a local tool; every other type speaks the chat-completions API.
// The call ends when `ctx` does.
Result<CallResult> CallProvider(const ContextPtr& ctx, const AIProviderProfile& profile,
                                const Prompt& prompt);

}  // namespace vuzel::ai
