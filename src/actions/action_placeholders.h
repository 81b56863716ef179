// The placeholders of user-defined action commands, filled in before the shell reads the line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

// Refuses a command holding a token of the placeholder form ("{" lower-case identifier "}", not
// the ${name} of a shell variable) that the action's kind does not fill, so that a mistyped
// placeholder is caught when the action is saved instead of reaching the shell as text.
Status checkPlaceholders(std::string_view actionName, std::string_view command, bool folder);

// A typed value made safe inside double quotes: carriage returns dropped, line feeds made
// blanks, and \ " ` $ escaped with a backslash.
std::string sanitizeParamValue(std::string_view value);

// Replaces each {input} / {input:label|...} with its sanitised parameter, looked up by the whole
// placeholder first and then by the label; the first missing one is the error.
Result<std::string> replaceInputPlaceholders(std::string_view command,
                                             const std::optional<ActionParams>& params);

// Fills every placeholder of `command` in one pass over the text, so no inserted value is read
// again. A path value, and a typed value made one line, is quoted for the place it stands in the
// shell line (bare, inside single or double quotes, in a comment) so that it always stays literal
// text, one word when it stands bare, and a backslash or dollar sign written right before it
// stays a literal character. The script of a shell's -c option ("sh -c '... {file}'") is shell
// text read a second time: its placeholders are quoted for their place in the script, and the
// script is then written as one quoted word. A typed value in a here-document gets the sanitised
// form of sanitizeParamValue. Errors (kind invalid): a missing parameter, or a placeholder where
// no quoting is sure to hold: inside backquotes, ${...} or a -c script that holds $ or `, a path
// in a here-document, after eval, or after shell text whose structure this reader does not
// follow.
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
