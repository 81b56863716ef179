// Small text helpers with the program's meaning of white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vuzel {

// Trims ASCII white space and the Unicode spaces that the program's inputs may carry
// (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string ToLowerASCII(std::string_view s);
// Equality with ASCII letters compared without case.
bool EqualFoldASCII(std::string_view a, std::string_view b);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// Every occurrence of `from`, left to right and not overlapping, replaced by `to`; an empty `from`
// changes nothing.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace vuzel
