// HTML character references in XMP texts: numeric ones in full (with the HTML rules for C1 codes
// and invalid code points), named ones for XML's five and the entities that descriptions
// commonly carry.
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "media/ai_params.h"

namespace vuzel {

namespace {

struct NamedEntity {
  std::string_view name;
  char32_t cp;
  bool legacy;  // also recognised without the closing ';'
};

// Names are compared case by case, which is why "amp" and "AMP" have separate rows. A legacy row
// is also tried as a prefix of longer names, so setting that flag changes how ordinary text after
// an '&' is read.
constexpr NamedEntity kEntities[] = {
    {"amp", U'&', true},       {"lt", U'<', true},       {"gt", U'>', true},
    {"quot", U'"', true},      {"apos", U'\'', false},   {"AMP", U'&', true},
    {"LT", U'<', true},        {"GT", U'>', true},       {"QUOT", U'"', true},
    {"nbsp", 0xA0, true},      {"copy", 0xA9, true},     {"reg", 0xAE, true},
    {"deg", 0xB0, true},       {"plusmn", 0xB1, true},   {"middot", 0xB7, true},
    {"laquo", 0xAB, true},     {"raquo", 0xBB, true},    {"times", 0xD7, true},
    {"divide", 0xF7, true},    {"yen", 0xA5, true},      {"sect", 0xA7, true},
    {"para", 0xB6, true},      {"micro", 0xB5, true},    {"trade", 0x2122, false},
    {"hellip", 0x2026, false}, {"mdash", 0x2014, false}, {"ndash", 0x2013, false},
    {"lsquo", 0x2018, false},  {"rsquo", 0x2019, false}, {"ldquo", 0x201C, false},
    {"rdquo", 0x201D, false},  {"bull", 0x2022, false},  {"euro", 0x20AC, false},
    {"larr", 0x2190, false},   {"rarr", 0x2192, false},  {"hearts", 0x2665, false},
    {"star", 0x2606, false},   {"starf", 0x2605, false}, {"lpar", U'(', false},
    {"rpar", U')', false},     {"lbrack", U'[', false},  {"rbrack", U']', false},
    {"lbrace", U'{', false},   {"rbrace", U'}', false},  {"colon", U':', false},
    {"comma", U',', false},    {"period", U'.', false},  {"excl", U'!', false},
    {"quest", U'?', false},    {"num", U'#', false},     {"sol", U'/', false},
    {"bsol", U'\\', false},    {"verbar", U'|', false},  {"Tab", U'\t', false},
    {"NewLine", U'\n', false}, {"ensp", 0x2002, false},  {"emsp", 0x2003, false},
    {"thinsp", 0x2009, false}, {"zwj", 0x200D, false},   {"zwnj", 0x200C, false},
};

// Windows-1252 meanings of the C1 codes, which HTML gives to &#128; through &#159;.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The value of one hex digit, or -1, which ends the digit loop in decodeReference.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference starting at s[i] == '&'; returns the bytes consumed (0: not a reference).
size_t decodeReference(std::string_view s, size_t i, std::string& out) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const size_t digitsStart = j;
    char32_t cp = 0;
    for (; j < s.size(); ++j) {
      const int d = hex ? hexValue(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
      if (d < 0) break;
      // Once past 0x10FFFF the value stops growing, though further digits are still consumed. The
      // largest it can reach is 0x10FFFF * 16 + 15 = 0x10FFFFF, so 32 bits never overflow.
      if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    // "&#;" and "&#x;" have no digits and stay as plain text.
    if (j == digitsStart) return 0;
    if (j < s.size() && s[j] == ';') ++j;
    if (cp >= 0x80 && cp <= 0x9F) {
      // For example "&#150;" gives 0x96, index 22, and so the en dash 0x2013.
      cp = kC1Replacements[cp - 0x80];
    } else if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      // Zero, surrogates and values beyond Unicode have no character to encode, so the replacement
      // character takes their place.
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
    return j - i;
  }
  while (j < s.size() && isAlnum(s[j])) ++j;
  const std::string_view name = s.substr(i + 1, j - i - 1);
  // Also protects the prefix loop below, where name.size() - 1 would wrap around for an empty
  // name.
  if (name.empty()) return 0;
  const bool semicolon = j < s.size() && s[j] == ';';
  for (const NamedEntity& e : kEntities) {
    // "&mdash;" is decoded, but "&mdash" without the semicolon is not, since its row is not
    // legacy.
    if (e.name == name && (semicolon || e.legacy)) {
      AppendUtf8(out, e.cp);
      return j - i + (semicolon ? 1 : 0);
    }
  }
  // A legacy name directly followed by more letters ("&copy2024") still counts, longest first.
  for (size_t len = name.size() - 1; len > 1; --len) {
    // For "&copy2024" the lengths 7 to 5 find nothing and 4 finds "copy"; the return value 5
    // covers the '&' and the name, leaving "2024" to be copied as text. Lengths stop at 2, the
    // size of the shortest names, "lt" and "gt".
    for (const NamedEntity& e : kEntities) {
      if (e.legacy && e.name == name.substr(0, len)) {
        AppendUtf8(out, e.cp);
        return len + 1;
      }
    }
  }
  return 0;
}

}  // namespace

// Works in a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not '<'.
std::string decodeHTMLEntities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  // Enough for the whole result, as no reference is shorter than its UTF-8 form: even "&#0" has
  // three bytes, like the replacement character it turns into.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      if (size_t used = decodeReference(s, i, out); used > 0) {
        i += used;
        continue;
      }
    }
    // Reached for ordinary bytes and for an '&' that starts no reference; decodeReference has
    // appended nothing in that case, so the '&' is kept and scanning resumes right after it.
    out += s[i++];
  }
  return out;
}

}  // namespace vuzel
