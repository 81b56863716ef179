/*
 * Recognises UTF-8 sequences by their lead byte and, with that one check, walks text to validate
 * it, count its characters or cut it at a byte limit. An invalid position yields length 0:
 * validation stops there, while counting and cutting step over one byte so that their loops still
 * advance. Encoding a code point and escaping line separators append to the caller's string and
 * need no walk.
 */
#include "base/utf8.h"

namespace vuzel {

// The byte at i is read before any length check, so i must be below s.size().
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = s.size() - i;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which have a
  // one-byte form.
  if (c >= 0xC2 && c <= 0xDF) {
    return n >= 2 && (b(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    unsigned char c1 = b(i + 1);
    // After 0xE0 a second byte below 0xA0 would spell a value that fits in two bytes.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    unsigned char c1 = b(i + 1);
    // 0xF0 needs 0x90 or more to exceed U+FFFF, and 0xF4 allows at most 0x8F to stay within
    // U+10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t Utf8RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t n = Utf8SequenceLength(s, i);
    i += n == 0 ? 1 : n;
  }
  return count;
}

// Each continuation byte carries six bits, high bits first: U+3042 gives E3 81 82.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view Utf8Prefix(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = 0;
  while (end < maxBytes) {
    size_t len = Utf8SequenceLength(s, end);
    if (len == 0) len = 1;
    // With maxBytes 4 and two three-byte characters, the second would end at 6, so the result is 3
    // bytes long.
    if (end + len > maxBytes) break;
    end += len;
  }
  return s.substr(0, end);
}

void AppendEscapingLineSeparators(std::string& out, std::string_view seq) {
  if (seq == "\xE2\x80\xA8") {
    out += "\\u2028";
  } else if (seq == "\xE2\x80\xA9") {
    out += "\\u2029";
  } else {
    out += seq;
  }
}

}  // namespace vuzel
