// The placeholders of user-defined action commands, filled in before the shell reads the line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vuzel {

// Values the user typed for a command's input placeholders, keyed by the whole placeholder text
// ("{input:幅|1920}") or by its label ("幅").
using ActionParams = std::map<std::string, std::string>;

// One path placeholder ("{file}") and what it stands for.
struct PathPlaceholder {
  std::string_view token;
  std::string value;
};

// {file}, {dir}, {name}, {basename}, {ext} of an absolute file path.
std::vector<PathPlaceholder> filePlaceholders(const std::string& absFile);
// {dir}, {folder}, {file} (all the folder itself), {name}, {basename}, {parent} of a folder.
std::vector<PathPlaceholder> folderPlaceholders(const std::string& absFolder);

// A typed value made safe inside double quotes: carriage returns dropped, line feeds made
// blanks, and \ " ` $ escaped with a backslash.
std::string sanitizeParamValue(std::string_view value);

// Replaces each {input} / {input:label|...} with its sanitised parameter, looked up by the whole
// placeholder first and then by the label; the first missing one is the error.
Result<std::string> replaceInputPlaceholders(std::string_view command,
                                             const std::optional<ActionParams>& params);

// Fills every placeholder of `command` in one pass over the text, so no inserted value is read
// again. A path value is quoted for the place it stands in the shell line (bare, inside single
// or double quotes, in a comment) so that it always stays one literal word, and a backslash or
// dollar sign written right before it stays a literal character. Input placeholders get their
// sanitised values as replaceInputPlaceholders does. Errors (kind invalid): a missing parameter,
// or a path placeholder where no quoting is sure to hold: inside backquotes, a here-document or
// ${...}, after eval, or after shell text whose structure this reader does not follow.
Result<std::string> expandActionCommand(std::string_view command,
                                        const std::vector<PathPlaceholder>& paths,
                                        const std::optional<ActionParams>& params);

// For the built-in trash: nullopt unless `command` trimmed is "trash" or begins with "trash ";
// otherwise the rest after those five letters, trimmed (empty when there is none).
std::optional<std::string> trashArgument(std::string_view command);

// The value of `text` read as one shell word: quote removal of '...', "..." (with its backslash
// escapes) and backslash escapes. Anything the shell would split, expand or treat as an operator
// outside quotes (blanks, $ ` ; & | < > ( ) * ? [ and a leading ~) is an error, as is an unclosed
// quote.
Result<std::string> parseShellWord(std::string_view text);

}  // namespace vuzel
