// The OpenAI-compatible chat-completions API (OpenAI, DeepSeek, local servers such as LM Studio).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "ai/provider.h"
#include "base/context.h"
#include "base/error.h"

namespace vuzel::ai {

inline constexpr std::string_view kDeepSeekBaseURL = "https://api.deepseek.com";
inline constexpr std::string_view kOpenAIDomain = "openai.com";
inline constexpr std::string_view kDeepSeekDomain = "deepseek.com";

// Where a profile's requests go and how long they may take.
struct ChatEndpoint {
  bool DeepSeek = false;
  bool OpenAI = false;  // the base URL is OpenAI's own
  std::string BaseURL;  // as given, or the provider's default
  std::chrono::seconds Timeout{0};
};

ChatEndpoint ResolveChatEndpoint(std::string_view type, std::string_view baseURL);
// The profile's model, or the endpoint's default.
std::string ChatModel(const ChatEndpoint& ep, std::string_view model);
// `base` without trailing slashes, then `path`.
std::string JoinAPIURL(std::string_view base, std::string_view path);
// An absolute http or https URL with a host, or why it is not one.
Status CheckAPIURL(std::string_view url);
// The request body: messages, model, and the provider-specific switches.
std::string ChatRequestBody(const ChatEndpoint& ep, std::string_view model,
                            std::string_view systemPrompt, std::string_view userPrompt,
                            bool jsonMode);
// The answer of a chat completion with the given status; `statusLine` is "401 Unauthorized".
Result<CallResult> ParseChatAnswer(int status, std::string_view statusLine, std::string_view body);
// "API Error: message" from a JSON error body, else "API Error (status line): body".
std::string APIErrorText(std::string_view statusLine, std::string_view body);

Result<CallResult> invokeOpenAI(const ContextPtr& ctx, std::string_view systemPrompt,
                                std::string_view userPrompt, std::string_view model, bool jsonMode,
                                std::string_view apiKey, std::string_view baseURL,
                                std::string_view type);

}  // namespace vuzel::ai
