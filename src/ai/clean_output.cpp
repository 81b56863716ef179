/*
 * Strips a model's thinking from its answer: whole blocks go first, because removing the single
 * tags earlier would leave the thinking text behind.
 */
#include "ai/clean_output.h"

#include <re2/re2.h>

#include "base/strings.h"

namespace vuzel::ai {

std::string cleanOutput(std::string_view text) {
  static const RE2 think(R"((?s)<think>.*?</think>)");
  static const RE2 thought(R"((?s)<thought>.*?</thought>)");
  static const RE2 stray(R"(</?(?:think|thought)>)");
  std::string out(text);
  RE2::GlobalReplace(&out, think, "");
  RE2::GlobalReplace(&out, thought, "");
  RE2::GlobalReplace(&out, stray, "");
  return std::string(TrimSpace(out));
}

}  // namespace vuzel::ai
