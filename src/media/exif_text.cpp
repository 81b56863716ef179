// Text rules of EXIF tags: the reader's rendering of text tags, cleaning, the user comment and the
// fixed texts of orientation and exposure time.
#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "media/exif.h"

namespace vuzel {

namespace {

constexpr std::string_view kOrientationTexts[] = {
    "標準 (0°)",
    "左右反転",
    "180°回転",
    "上下反転",
    "反時計回り90°+左右反転",
    "時計回り90°",
    "時計回り90°+左右反転",
    "反時計回り90°",
};

// The character-code prefixes of the user comment.
constexpr std::string_view kCodeUnicode("UNICODE\0", 8);
constexpr std::string_view kCodeASCII("ASCII\0\0\0", 8);
constexpr std::string_view kCodeJIS("JIS\0\0\0\0\0", 8);
constexpr std::string_view kCodeUndefined("\0\0\0\0\0\0\0\0", 8);

// Markers removed from the cleaned comment, tried in this order.
constexpr std::string_view kCommentMarkers[] = {
    std::string_view("UNICODE\0", 8), std::string_view("ASCII\0\0\0", 8), "UNICODE", "ASCII"};

// A byte is kept when the Latin-1 character of the same code is printable.
bool printableLatin1(unsigned char b) {
  return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b != 0xAD);
}

bool labelChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool keptControl(char32_t cp) { return cp == '\t' || cp == '\n' || cp == '\r'; }

void appendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x20 && !keptControl(cp)) return;
  if (cp == 0x7F) return;
  AppendUtf8(out, cp);
}

// The byte order of UTF-16 text without a byte order mark, from the text itself: an ASCII
// character has its zero byte first in big-endian order and second in little-endian order, so
// the half of the byte pairs that holds more such zero bytes names the order. Comments are often
// encoded apart from their block (piexif's helper always writes UTF-16BE) and end up in blocks of
// the other order, so the block's order only decides when the text does not. Text without ASCII
// rarely votes: only characters such as U+3000 look like ASCII in the other order.
bool utf16BigEndianByText(std::string_view bytes, bool blockBigEndian) {
  auto asciiText = [](unsigned char b) { return (b >= 0x20 && b <= 0x7E) || keptControl(b); };
  size_t zeroFirst = 0, zeroSecond = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    if (b0 == 0 && asciiText(b1)) ++zeroFirst;
    if (b1 == 0 && asciiText(b0)) ++zeroSecond;
  }
  if (zeroFirst == zeroSecond) return blockBigEndian;
  return zeroFirst > zeroSecond;
}

// Valid UTF-8 (a leading byte order mark dropped) without zero bytes and stray controls.
std::string utf8Comment(std::string_view s) {
  if (HasPrefix(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && !keptControl(b)) || b == 0x7F) continue;
    out += c;
  }
  return out;
}

// The comment's text before cleaning: decoded when its character code says how, else the
// reader's rendering of the raw bytes.
std::string userCommentText(const ExifTag& tag, bool bigEndian) {
  const std::string_view data = tag.Data;
  if (data.size() >= 8) {
    const std::string_view code = data.substr(0, 8);
    const std::string_view body = data.substr(8);
    if (code == kCodeUnicode) return decodeUTF16Comment(body, bigEndian);
    // Without a JIS X 0208 decoder, JIS text is taken as UTF-8 when it is valid, else rendered
    // as before, without its code.
    if (code == kCodeASCII || code == kCodeJIS || code == kCodeUndefined) {
      return IsValidUtf8(body) ? utf8Comment(body) : exifTagText(body);
    }
  }
  return exifTagText(data);
}

}  // namespace

std::string exifTagText(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    if (printableLatin1(static_cast<unsigned char>(c))) out += c;
  }
  out += '"';
  if (!IsValidUtf8(out)) return "\"\"";
  return out;
}

std::string cleanExifString(std::string_view s) {
  s = TrimSpace(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return std::string(TrimSpace(s));
}

std::string decodeUTF16Comment(std::string_view bytes, bool bigEndian) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) {
      bigEndian = b0 == 0xFE;
      bytes.remove_prefix(2);
    } else {
      bigEndian = utf16BigEndianByText(bytes, bigEndian);
    }
  }
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const size_t units = bytes.size() / 2;
  auto unitAt = [&](size_t i) -> char32_t {
    const auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
    return static_cast<char32_t>((hi << 8) | lo);
  };
  for (size_t i = 0; i < units; ++i) {
    char32_t u = unitAt(i);
    if (u == 0) continue;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    appendCodePoint(out, u);
  }
  return out;
}

std::string extractUserComment(const ExifTag& tag, bool bigEndian) {
  if (tag.Type != static_cast<uint16_t>(ExifType::Undefined) &&
      tag.Type != static_cast<uint16_t>(ExifType::Ascii)) {
    return {};
  }
  std::string s = cleanExifString(userCommentText(tag, bigEndian));
  for (std::string_view marker : kCommentMarkers) {
    if (HasPrefix(s, marker)) {
      s.erase(0, marker.size());
      break;
    }
  }
  return std::string(TrimSpace(s));
}

std::optional<LabeledJSON> labeledJSONTag(const ExifTag& tag) {
  if (tag.Type != static_cast<uint16_t>(ExifType::Ascii) &&
      tag.Type != static_cast<uint16_t>(ExifType::Undefined)) {
    return std::nullopt;
  }
  std::string_view s = tag.Data;
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  s = TrimSpace(s);
  constexpr size_t kMaxLabel = 32;
  size_t n = 0;
  while (n < s.size() && n <= kMaxLabel && labelChar(s[n])) ++n;
  if (n == 0 || n > kMaxLabel) return std::nullopt;
  const std::string_view label = s.substr(0, n);
  std::string_view rest = s.substr(n);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty() || rest.front() != ':') return std::nullopt;
  rest = TrimSpace(rest.substr(1));
  if (rest.size() < 2 || rest.front() != '{' || rest.back() != '}') return std::nullopt;
  return LabeledJSON{label, rest};
}

std::string orientationDescription(int64_t value) {
  if (value >= 1 && value <= 8) return std::string(kOrientationTexts[value - 1]);
  return fmt::format("Orientation: {}", value);
}

std::string formatExposureTime(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return {};
  if (num == 1 || (num < den && den % num == 0)) return fmt::format("1/{}s", den / num);
  const double q = static_cast<double>(num) / static_cast<double>(den);
  if (q < 1) return fmt::format("1/{:.0f}s", static_cast<double>(den) / static_cast<double>(num));
  return fmt::format("{:.1f}s", q);
}

}  // namespace vuzel
