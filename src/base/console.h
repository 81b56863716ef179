// Console lines: written and flushed at once, because the console may be a pipe or a file.
#pragma once

#include <string_view>

namespace vuzel {

// Writes `text` to standard output (no line end added).
void ConsoleOut(std::string_view text);
// Writes `text` to standard error (no line end added).
void ConsoleErr(std::string_view text);

}  // namespace vuzel
