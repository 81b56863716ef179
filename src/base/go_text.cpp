/*
 * Quotes text for messages and reads decimal integers. ParseDecimalInt puts its input through
 * QuoteText when it fails, so control characters and broken UTF-8 show up as escapes in the error.
 */
#include "base/go_text.h"

#include <limits>

#include <fmt/format.h>

#include "base/escape.h"
#include "base/utf8.h"

namespace vuzel {

std::string QuoteText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = Utf8SequenceLength(s, i);
    // Escapes a single byte and tries again at the next, so a stray 0xFF becomes \xff and the text
    // after it is kept.
    if (len == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    if (len > 1) {
      AppendEscapingLineSeparators(out, s.substr(i, len));
      i += len;
      continue;
    }
    if (const char* e = ShortEscape(c)) {
      out += e;
    } else if (c == '\a') {
      out += "\\a";
    } else if (c == '\v') {
      out += "\\v";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

Result<int64_t> ParseDecimalInt(std::string_view s) {
  auto fail = [&](std::string_view why) {
    return Errorf("strconv.Atoi: parsing {}: {}", QuoteText(s), why);
  };
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return fail("invalid syntax");
  // Accumulate as an unsigned magnitude so that the most negative value fits.
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return fail("invalid syntax");
    unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (!overflow) {
      // Without a sign, 922337203685477580 may be followed by 7 but not by 8; with a minus sign 8
      // fits too. Once overflow is set the loop only checks characters, so a long number ending in
      // "x" is reported as invalid syntax.
      if (magnitude > (limit - digit) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
  }
  if (overflow) return fail("value out of range");
  if (negative) {
    // 2^63 can't be negated as an int64_t, so the minimum is returned directly.
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
  }
  return static_cast<int64_t>(magnitude);
}

}  // namespace vuzel
