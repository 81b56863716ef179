// Content sniffing after the WHATWG MIME Sniffing standard, in the signature order of the
// standard web server, so that answers without a declared type are typed the same way.
#include <cstdint>

#include "http/mime.h"

namespace vuzel::http {

namespace {

constexpr size_t kSniffLen = 512;

// kExact and kMasked compare bytes with the pattern, kHtml also ignores letter case, and kMp4 and
// kText run their own test and leave the pattern empty.
enum class Kind { kExact, kMasked, kHtml, kMp4, kText };

struct Signature {
  Kind kind;
  std::string_view pattern;
  std::string_view mask;  // kMasked only; same length as pattern
  bool skip_ws;           // kMasked only: match after leading white space
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr Signature Html(std::string_view tag) {
  return {Kind::kHtml, tag, {}, true, "text/html; charset=utf-8"};
}
// A pattern with a zero byte must be an sv literal. A plain literal would end at the zero, and one
// that starts with it would be empty and match all input.
constexpr Signature Exact(std::string_view pat, std::string_view type) {
  return {Kind::kExact, pat, {}, false, type};
}
// The mask comes first here but after the pattern in Signature; both are string_views, so swapped
// arguments still compile.
constexpr Signature Masked(std::string_view mask, std::string_view pat, std::string_view type,
                           bool skip_ws = false) {
  return {Kind::kMasked, pat, mask, skip_ws, type};
}

// Tried from top to bottom, and the first match wins. kText has to stay last, as "%PDF-1.7" would
// pass for plain text too. Literals are split before "AIFF" and "AVI " because a \x escape takes
// in all hex digits after it: "\x00AIFF" would read \x00A as one byte.
constexpr Signature kSignatures[] = {
    Html("<!DOCTYPE HTML"),
    Html("<HTML"),
    Html("<HEAD"),
    Html("<SCRIPT"),
    Html("<IFRAME"),
    Html("<H1"),
    Html("<DIV"),
    Html("<FONT"),
    Html("<TABLE"),
    Html("<A"),
    Html("<STYLE"),
    Html("<TITLE"),
    Html("<B"),
    Html("<BODY"),
    Html("<BR"),
    Html("<P"),
    Html("<!--"),
    Masked("\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, "text/xml; charset=utf-8", true),
    Exact("%PDF-"sv, "application/pdf"),
    Exact("%!PS-Adobe-"sv, "application/postscript"),
    // Byte order marks.
    Masked("\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    Masked("\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"),
    Masked("\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"),
    // Images.
    Exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    Exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    Exact("BM"sv, "image/bmp"),
    Exact("GIF87a"sv, "image/gif"),
    Exact("GIF89a"sv, "image/gif"),
    Masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
           "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"),
    Exact("\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"),
    Exact("\xFF\xD8\xFF"sv, "image/jpeg"),
    // Audio and video.
    Masked("\xFF\xFF\xFF\xFF"sv, ".snd"sv, "audio/basic"),
    Masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "audio/aiff"),
    Masked("\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"),
    Masked("\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"),
    Masked("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"),
    Masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "video/avi"),
    Masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv,
           "audio/wave"),
    {Kind::kMp4, {}, {}, false, "video/mp4"},
    Exact("\x1A\x45\xDF\xA3"sv, "video/webm"),
    // Fonts.
    Masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "application/vnd.ms-fontobject"),
    Exact("\x00\x01\x00\x00"sv, "font/ttf"),
    Exact("OTTO"sv, "font/otf"),
    Exact("ttcf"sv, "font/collection"),
    Exact("wOFF"sv, "font/woff"),
    Exact("wOF2"sv, "font/woff2"),
    // Archives.
    Exact("\x1F\x8B\x08"sv, "application/x-gzip"),
    Exact("PK\x03\x04"sv, "application/zip"),
    Exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    Exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    Exact("\x00\x61\x73\x6D"sv, "application/wasm"),
    {Kind::kText, {}, {}, false, "text/plain; charset=utf-8"},
};

bool IsWhiteSpace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

bool IsTagTerminator(unsigned char b) { return b == ' ' || b == '>'; }

// The byte after the tag must be a space or '>', hence the size + 1. "<BODY>" fails for "<B"
// because 'O' follows, and matches the later "<BODY" entry.
bool MatchHtml(std::string_view tag, std::string_view data) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(tag[i]);
    unsigned char d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'b' (0x62) into 'B' (0x42). It is done just where the pattern has a
    // letter, so '<' and digits are compared unchanged.
    if (b >= 'A' && b <= 'Z') d &= 0xDF;
    if (b != d) return false;
  }
  return IsTagTerminator(static_cast<unsigned char>(data[tag.size()]));
}

// A zero mask byte lets any data byte pass, such as the four after "RIFF". The pattern must be
// zero there too, or the entry can never match, and the mask must be as long as the pattern.
bool MatchMasked(const Signature& sig, std::string_view data) {
  if (data.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(sig.mask[i])) !=
        static_cast<unsigned char>(sig.pattern[i])) {
      return false;
    }
  }
  return true;
}

// Size bytes 00 00 00 18 give a box of 24: after "ftyp", the brands at 8, 16 and 20 are compared,
// and "mp42" at 16 matches.
bool MatchMp4(std::string_view data) {
  if (data.size() < 12) return false;
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  uint32_t box_size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie within the sniffed bytes, which also keeps substr in the loop from
  // starting past the end. A box above 512 bytes is therefore not recognized.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box_size; st += 4) {
    if (st == 12) continue;  // the version of the major brand
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are allowed. Bytes from 0x80 up
// pass as well, so UTF-8 counts as text.
bool LooksLikeText(std::string_view data) {
  for (char ch : data) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  // Cut first, so leading white space counts towards the 512 bytes, and a control byte beyond them
  // does not rule out text.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t first_non_ws = 0;
  while (first_non_ws < data.size() &&
         IsWhiteSpace(static_cast<unsigned char>(data[first_non_ws]))) {
    ++first_non_ws;
  }
  // HTML tags, "<?xml" and the text test look past leading white space; the other signatures must
  // start at the first byte. Input that is empty or all white space ends as text/plain.
  const std::string_view trimmed = data.substr(first_non_ws);
  for (const auto& sig : kSignatures) {
    bool match = false;
    switch (sig.kind) {
      case Kind::kExact:
        match = data.substr(0, sig.pattern.size()) == sig.pattern;
        break;
      case Kind::kMasked:
        match = MatchMasked(sig, sig.skip_ws ? trimmed : data);
        break;
      case Kind::kHtml:
        match = MatchHtml(sig.pattern, trimmed);
        break;
      case Kind::kMp4:
        match = MatchMp4(data);
        break;
      case Kind::kText:
        match = LooksLikeText(trimmed);
        break;
    }
    if (match) return std::string(sig.type);
  }
  return "application/octet-stream";
}

}  // namespace vuzel::http
