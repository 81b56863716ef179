// AI providers that are programs on this machine: the codex and agy command-line tools and a
// command line of the user's own. Each gets the combined prompt and answers on its output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vuzel::ai {

// How long a tool may think before it is stopped.
inline constexpr std::chrono::seconds kCLITimeout{180};

// The arguments after the program for `codex exec`.
std::vector<std::string> CodexArgs(std::string_view model, const std::string& outputFile,
                                   const std::string& prompt);
// The arguments after the program for agy, or for another Gemini-style tool when the resolved
// file name does not contain "agy".
std::vector<std::string> AgyArgs(std::string_view resolvedPath, std::string_view model,
                                 const std::string& prompt);
// The user's command line with the prompt put in for {{prompt}} / {prompt}, quoted for the place
// where the placeholder stands so that it stays literal text of that one argument.
Result<std::string> CustomCommandLine(std::string_view command, const std::string& prompt);
// Whether the command takes the prompt in its line (otherwise on standard input).
bool HasPromptPlaceholder(std::string_view command);

Result<std::string> invokeCodex(const ContextPtr& ctx, std::string_view systemPrompt,
                                std::string_view userPrompt, std::string_view model,
                                std::string_view cliPath);
Result<std::string> invokeAgy(const ContextPtr& ctx, std::string_view systemPrompt,
                              std::string_view userPrompt, std::string_view model,
                              std::string_view cliPath);
Result<std::string> invokeCustom(const ContextPtr& ctx, std::string_view systemPrompt,
                                 std::string_view userPrompt, std::string_view customCommand);

}  // namespace vuzel::ai
