/*
 * Takes a model's answer apart from strict to loose: a code fence is removed, the rest is parsed
 * as JSON, and failing that two patterns pick the fields out of the raw text. When no command
 * field is found either way, the whole unfenced text becomes the command, with an empty note.
 */
#include "ai/command_response.h"

#include <re2/re2.h>

#include "base/json_reader.h"
#include "base/strings.h"

namespace vuzel::ai {

namespace {

constexpr std::string_view kFence = "```";

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The inside of a fenced code block; anything else unchanged.
std::string unfence(std::string text) {
  if (!startsWith(text, kFence)) return text;
  std::vector<std::string> lines = Split(text, "\n");
  // At least two lines are needed, so that one remains for back() once the opening line, with any
  // language name on it, is erased. A one-line "```ls```" stays as it is, and a missing closing
  // fence costs no text.
  if (lines.size() < 2 || !startsWith(lines.front(), kFence)) return text;
  lines.erase(lines.begin());
  if (startsWith(lines.back(), kFence)) lines.pop_back();
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return std::string(TrimSpace(joined));
}

// A JSON string's escapes as models commonly produce them: quotes, then backslashes.
std::string unescapeLoosely(const std::string& s) {
  return ReplaceAll(ReplaceAll(s, "\\\"", "\""), "\\\\", "\\");
}

std::string capture(std::string_view text, const RE2& re) {
  std::string value;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &value)) return {};
  return std::string(TrimSpace(unescapeLoosely(std::move(value))));
}

}  // namespace

CommandAnswer parseCommandResponse(std::string_view answer) {
  const std::string text = unfence(std::string(TrimSpace(answer)));

  std::string command, note;
  if (auto value = json::Parse(text); value.ok() && value->is_object()) {
    if (json::ReadObject(*value, "command answer",
                         {{"command", json::Bind(command)}, {"note", json::Bind(note)}}) &&
        !command.empty()) {
      return {std::string(TrimSpace(command)), std::string(TrimSpace(note))};
    }
  }

  // The value runs to the first quote without a backslash before it, so \"a\" inside it does not
  // end it. Raw line feeds, which strict JSON forbids in a string, match as well.
  static const RE2 commandRe(R"re("command"\s*:\s*"([^"\\]*(?:\\.[^"\\]*)*)")re");
  static const RE2 noteRe(R"re("note"\s*:\s*"([^"\\]*(?:\\.[^"\\]*)*)")re");
  std::string raw;
  if (!RE2::PartialMatch(text, commandRe, &raw)) return {text, ""};
  return {std::string(TrimSpace(unescapeLoosely(std::move(raw)))), capture(text, noteRe)};
}

}  // namespace vuzel::ai
