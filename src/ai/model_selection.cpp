/*
 * Narrows an endpoint's raw id list in one pass that fills two lists, the chat models and those
 * among them without a variant suffix, then returns the narrowest non-empty one, sorted.
 */
#include "ai/model_selection.h"

#include <re2/re2.h>

#include <algorithm>
#include <string_view>

#include "base/strings.h"

namespace vuzel::ai {

namespace {

// Ids with these words name embedding, audio, image, legacy completion and other non-chat models.
constexpr std::string_view kExcluded[] = {
    "embedding",  "whisper",    "tts",     "dall-e",  "image",         "vision",      "video",
    "sora",       "moderation", "babbage", "davinci", "curie",         "ada",         "cushman",
    "realtime",   "audio",      "voice",   "speech",  "transcription", "translation", "search",
    "similarity", "edit",       "insert",  "canary"};

bool excluded(const std::string& lower) {
  return std::any_of(std::begin(kExcluded), std::end(kExcluded),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace

std::vector<std::string> SelectChatModels(const std::vector<std::string>& ids) {
  // Searched anywhere in the lower-cased id: "gpt-4o-2024-08-06" and "gpt-3.5-turbo-16k" match and
  // are left out of `preferred`, while "gpt-4o" stays. Static, so the pattern is compiled once.
  static const RE2 variant(R"((-\d{4}(-\d{2}-\d{2})?|-(16|32|64|128)k|-instruct))");
  std::vector<std::string> chat, preferred;
  for (const std::string& id : ids) {
    const std::string lower = ToLowerASCII(id);
    if (excluded(lower)) continue;
    chat.push_back(id);
    if (!RE2::PartialMatch(lower, variant)) preferred.push_back(id);
  }
  // Non-chat ids come back only when nothing else is left, so the result is empty only for an
  // empty input.
  std::vector<std::string> result = !preferred.empty() ? preferred : !chat.empty() ? chat : ids;
  std::stable_sort(result.begin(), result.end(), [](const std::string& a, const std::string& b) {
    return ToLowerASCII(a) < ToLowerASCII(b);
  });
  return result;
}

}  // namespace vuzel::ai
