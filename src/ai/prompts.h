// The texts the assistant sends: the command-generation system prompts, the helpdesk prompt
// over the built-in guide, the connection-test question, and the one-text form of a prompt pair
// for command-line tools.
#pragma once

#include <string>
#include <string_view>

namespace vuzel::ai {

// Asked by the connection test; a working provider answers "2".
inline constexpr std::string_view kTestQuestion =
    "1+1の答えは？数字1文字で「2」とだけ回答してください。";

// The system prompt for a command of a file action, or of a folder action when `folder`.
std::string_view CommandSystemPrompt(bool folder);
// "folder" and "folder_action" select folder actions; anything else file actions.
bool IsFolderActionType(std::string_view type);

// The helpdesk system prompt with `manual` (the joined guide pages) at its end.
std::string HelpdeskSystemPrompt(std::string_view manual);

// The system and user prompt as one text, for tools that take a single prompt.
std::string buildCombinedPrompt(std::string_view systemPrompt, std::string_view userPrompt);

}  // namespace vuzel::ai
