/*
 * Checks which model names SelectChatModels offers and in what order.
 */
#include "ai/model_selection.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

using List = std::vector<std::string>;

// When no name survives the filter, as in the second and third rows, the whole list comes back
// instead, sorted without regard to case: "B-2024-01-01" precedes "gpt-3.5-turbo-16k".
TEST(SelectChatModels, PrefersPlainChatModelsThenFallsBack) {
  struct Case {
    List in, out;
  } cases[] = {
      {{"gpt-4o", "gpt-4o-2024-08-06", "text-embedding-3-small", "gpt-4o-audio-preview"},
       {"gpt-4o"}},
      {{"gpt-4-0613", "gpt-3.5-turbo-16k", "gpt-3.5-turbo-instruct", "B-2024-01-01"},
       {"B-2024-01-01", "gpt-3.5-turbo-16k", "gpt-3.5-turbo-instruct", "gpt-4-0613"}},
      {{"whisper-1", "dall-e-3", "TTS-1"}, {"dall-e-3", "TTS-1", "whisper-1"}},
      {{"Zeta", "alpha", "Beta"}, {"alpha", "Beta", "Zeta"}},
      {{"llama-3-8b-32k", "qwen2.5"}, {"qwen2.5"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectChatModels(c.in), c.out);
}

}  // namespace
}  // namespace vuzel::ai
