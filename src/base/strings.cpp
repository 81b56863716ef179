/*
 * Small text helpers that work on bytes, whatever the locale. Only TrimSpace knows characters
 * beyond ASCII: SpaceAt measures a space going forward, and SpaceBefore uses it to find one that
 * ends at a given place.
 */
#include "base/strings.h"

namespace vuzel {

namespace {
// Length of a white-space character starting at s[i] (ASCII or a Unicode space), else 0.
size_t SpaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    return d == 0x85 || d == 0xA0 ? 2 : 0;
  }
  // With fewer than three bytes left, t would be cut short and t[2] below would read past its end.
  if (i + 3 > s.size()) return 0;
  std::string_view t = s.substr(i, 3);
  if (t == "\xE1\x9A\x80" || t == "\xE2\x80\xA8" || t == "\xE2\x80\xA9" || t == "\xE2\x80\xAF" ||
      t == "\xE2\x81\x9F" || t == "\xE3\x80\x80") {
    return 3;
  }
  // U+2000 to U+200A differ only in their last UTF-8 byte, so one range test covers them.
  if (t[0] == '\xE2' && t[1] == '\x80' && static_cast<unsigned char>(t[2]) >= 0x80 &&
      static_cast<unsigned char>(t[2]) <= 0x8A) {
    return 3;
  }
  return 0;
}

// Length of a white-space character ending just before s[end].
size_t SpaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    // The length must match exactly, so that a space running past `end` or stopping before it does
    // not count.
    if (SpaceAt(s, end - len) == len) return len;
  }
  return 0;
}
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = SpaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  size_t e = s.size();
  // Stopping at b leaves an empty view when the text is all white space.
  while (e > b) {
    size_t n = SpaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at `start` again and again without moving on, so the text is
  // returned whole.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    // Empty pieces are kept: "a,,b" split at "," gives "a", "" and "b".
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool HasSuffix(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a suffix longer than
  // `s`.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  // The search goes on after each hit in the source, so inserted text is not searched: "aaa" with
  // "aa" replaced by "b" gives "ba".
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace vuzel
