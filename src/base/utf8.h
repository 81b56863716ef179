// Small UTF-8 helpers shared by the JSON writer, password rules and output decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vuzel {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid there.
size_t Utf8SequenceLength(std::string_view s, size_t i);
bool IsValidUtf8(std::string_view s);
// Code points, counting each invalid byte as one character.
size_t Utf8RuneCount(std::string_view s);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);
// The longest prefix of at most `maxBytes` bytes that does not cut a UTF-8 sequence in two.
std::string_view Utf8Prefix(std::string_view s, size_t maxBytes);
// Appends one valid multi-byte sequence, with U+2028 and U+2029 as \u2028 and \u2029: both end
// a line in JavaScript source, where JSON and quoted texts may be embedded.
void AppendEscapingLineSeparators(std::string& out, std::string_view seq);

}  // namespace vuzel
