/*
 * Escapes text for HTML, for JavaScript strings, for such strings inside HTML attributes, and for
 * URL paths. The Append functions do the work and add to the caller's buffer. The variants with a
 * scratch string first test whether anything needs escaping and, if not, return the input view
 * without copying. Each such test must stay in step with its Append function, or text that needs
 * escaping would slip through unchanged.
 */
#include "base/escape.h"

#include <algorithm>
#include <cstdint>

#include "base/unicode_print.h"
#include "base/utf8.h"

namespace vuzel {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendU4(std::string& out, uint32_t v) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

// Joins the payload bits of a sequence whose length was already checked: E3 81 82 gives 0x3000 |
// 0x40 | 0x02 = U+3042. The default case stands for length 4; a length of 1 must not come here.
char32_t DecodeRune(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 2:
      return static_cast<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
    case 3:
      return static_cast<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
    default:
      return static_cast<char32_t>(((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) |
                                   ((b(2) & 0x3F) << 6) | (b(3) & 0x3F));
  }
}

bool IsUnreservedInSegment(unsigned char c) {
  // Byte ranges instead of isalnum, so the result does not depend on the locale.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// The same six characters as the switch in AppendHtmlEscaped; a change to one needs the other.
bool NeedsHtmlEscape(char c) {
  return c == '&' || c == '\'' || c == '<' || c == '>' || c == '"' || c == '\0';
}

// ASCII that JsEscape leaves as it is; everything else takes the full path.
bool IsPlainJsChar(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '\\' && c != '\'' && c != '"' && c != '<' && c != '>' &&
         c != '&' && c != '=';
}

// JsEscape, and with kInAttribute the HTML escaping of its result: of what JsEscape writes, only
// the quotes after their backslash still need it.
template <bool kInAttribute>
void AppendJsEscapedImpl(std::string& out, std::string_view s) {
  // No step in the loop header: an ASCII or malformed byte advances by one, a valid sequence by
  // its length.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          // In an attribute the browser undoes the HTML escape first, so the script then sees the
          // backslash and the quote.
          out += kInAttribute ? "\\&#39;" : "\\'";
          break;
        case '"':
          out += kInAttribute ? "\\&#34;" : "\\\"";
          break;
        case '<':
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < 0x20) {
            AppendU4(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      // Not UTF-8: the byte is not a character and passes through as it came.
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const char32_t r = DecodeRune(s, i, len);
    if (IsPrintableRune(r)) {
      out.append(s.substr(i, len));
    } else if (r > 0xFFFF) {
      const uint32_t v = static_cast<uint32_t>(r) - 0x10000;
      AppendU4(out, 0xD800 + (v >> 10));
      AppendU4(out, 0xDC00 + (v & 0x3FF));
    } else {
      AppendU4(out, static_cast<uint32_t>(r));
    }
    i += len;
  }
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view s) {
  // Plain runs are appended whole: most names need no escaping at all.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    std::string_view rep;
    switch (s[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&#34;";
        break;
      case '\0':
        // A NUL becomes U+FFFD, the replacement character, in its three UTF-8 bytes.
        rep = "\xEF\xBF\xBD";
        break;
      default:
        continue;
    }
    // Flushes the plain run before the special character. For "a<b" this adds "a" and then "&lt;",
    // and the run restarts at "b", which the append after the loop writes.
    out.append(s.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(s.substr(run));
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendHtmlEscaped(out, s);
  return out;
}

std::string JsEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendJsEscapedImpl<false>(out, s);
  return out;
}

void AppendJsAttrEscaped(std::string& out, std::string_view s) {
  AppendJsEscapedImpl<true>(out, s);
}

void AppendURLPathEscaped(std::string& out, std::string_view relPath) {
  for (char ch : relPath) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The slash stays as the separator, so a whole path can be passed at once. Other bytes are
    // encoded singly: "a b/ü" in UTF-8 becomes "a%20b/%C3%BC". A percent sign becomes %25, so an
    // already escaped path would be escaped twice.
    if (c == '/' || IsUnreservedInSegment(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

std::string escapeURLPath(std::string_view relPath) {
  std::string out;
  out.reserve(relPath.size());
  AppendURLPathEscaped(out, relPath);
  return out;
}

// The result points either into `s` or into `scratch`, so it is good only while both live and
// `scratch` is unchanged. `s` must not itself view `scratch`, which is cleared before `s` is read.
std::string_view HtmlEscaped(std::string_view s, std::string& scratch) {
  if (std::none_of(s.begin(), s.end(), NeedsHtmlEscape)) return s;
  scratch.clear();
  AppendHtmlEscaped(scratch, s);
  return scratch;
}

std::string_view JsAttrEscaped(std::string_view s, std::string& scratch) {
  // Any byte from 0x80 up takes the slow path, even if the character turns out printable and is
  // copied as it is.
  if (std::all_of(s.begin(), s.end(),
                  [](char c) { return IsPlainJsChar(static_cast<unsigned char>(c)); })) {
    return s;
  }
  scratch.clear();
  AppendJsAttrEscaped(scratch, s);
  return scratch;
}

// The returned view has the same lifetime rules as that of HtmlEscaped.
std::string_view URLPathEscaped(std::string_view relPath, std::string& scratch) {
  if (std::all_of(relPath.begin(), relPath.end(), [](char c) {
        return c == '/' || IsUnreservedInSegment(static_cast<unsigned char>(c));
      })) {
    return relPath;
  }
  scratch.clear();
  AppendURLPathEscaped(scratch, relPath);
  return scratch;
}

const char* ShortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      // Null means there is no two-character form, so the caller must test for it before using the
      // result as text.
      return nullptr;
  }
}

}  // namespace vuzel
