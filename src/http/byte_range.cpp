/*
 * Decides from the conditional headers and the Range header which part of a file an answer should
 * carry, if any. CheckPreconditions either writes a 412 or 304 itself or hands back the Range text
 * to honour, and ParseRange turns such text into start and length pairs. The tag checks read the
 * answer's Etag header, so it has to be set on the writer beforehand. The Check functions report a
 * Cond, where kNone means that the header is absent or unusable and decides nothing.
 */
#include "http/byte_range.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "http/http_date.h"

namespace vuzel::http {

namespace {

enum class Cond { kNone, kTrue, kFalse };

std::string_view Trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A signed decimal integer with an optional sign; nullopt on syntax error or overflow.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // The limit is one higher after a minus, as int64_t reaches one further down. Without a sign, at
  // v = 922337203685477580 a further 7 still fits, since (max - 7) / 10 equals v; an 8 lowers that
  // quotient by one and gives nullopt.
  const uint64_t max = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checked before the step: a wrapped value would name bytes the client never asked for.
    if (v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  // The magnitude of the minimum does not fit int64_t, so it cannot be cast and negated like the
  // others.
  if (neg)
    return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// The ETag at the start of `s` (W/"x" or "x") and the text after it; empty when there is none.
std::string_view ScanETag(std::string_view s, std::string_view& rest) {
  s = Trim(s);
  // The prefix is skipped for the syntax check but stays in the returned tag, so the strong match
  // can tell weak tags apart. From W/"a", "b" the tag is W/"a" and the rest starts at the comma.
  size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  rest = {};
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    return {};
  }
  return {};
}

// The opening quote rules out W/ tags: two equal weak tags still do not match strongly.
bool ETagStrongMatch(std::string_view a, std::string_view b) {
  return a == b && !a.empty() && a[0] == '"';
}

bool ETagWeakMatch(std::string_view a, std::string_view b) {
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

// Whether an If-Match or If-None-Match list names `etag` ("*" names any).
bool ETagListMatches(std::string_view list, const std::string& etag, bool strong) {
  std::string_view buf = list;
  for (;;) {
    buf = Trim(buf);
    if (buf.empty()) return false;
    if (buf[0] == ',') {
      buf.remove_prefix(1);
      continue;
    }
    if (buf[0] == '*') return true;
    std::string_view rest;
    std::string_view tag = ScanETag(buf, rest);
    // A malformed tag ends the search without a match, even if good tags follow it.
    if (tag.empty()) return false;
    if (strong ? ETagStrongMatch(tag, etag) : ETagWeakMatch(tag, etag)) return true;
    buf = rest;
  }
}

Cond CheckIfMatch(ResponseWriter& w, const Request& r) {
  std::string im = r.headers.Get("If-Match");
  if (im.empty()) return Cond::kNone;
  // With no Etag on the answer only "*" can match, because the strong comparison refuses an empty
  // tag.
  return ETagListMatches(im, w.Header().Get("Etag"), true) ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfNoneMatch(ResponseWriter& w, const Request& r) {
  std::string inm = r.headers.Get("If-None-Match");
  if (inm.empty()) return Cond::kNone;
  // The sense is reversed here: a matching tag makes the condition false, since the client already
  // has this content.
  return ETagListMatches(inm, w.Header().Get("Etag"), false) ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfUnmodifiedSince(const Request& r, std::time_t mtime) {
  std::string ius = r.headers.Get("If-Unmodified-Since");
  if (ius.empty() || mtime == 0) return Cond::kNone;
  auto t = ParseHTTPDate(ius);
  if (!t) return Cond::kNone;
  // Equal times count as unmodified; both sides are whole seconds.
  return mtime <= *t ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfModifiedSince(const Request& r, std::time_t mtime) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::kNone;
  std::string ims = r.headers.Get("If-Modified-Since");
  if (ims.empty() || mtime == 0) return Cond::kNone;
  auto t = ParseHTTPDate(ims);
  if (!t) return Cond::kNone;
  return mtime <= *t ? Cond::kFalse : Cond::kTrue;
}

// In doubt this check fails: an unknown mtime or an unreadable date gives kFalse where the other
// date checks give kNone. The range is then dropped and the full content applies, not a piece that
// may not fit the client's older copy.
Cond CheckIfRange(ResponseWriter& w, const Request& r, std::time_t mtime) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::kNone;
  std::string ir = r.headers.Get("If-Range");
  if (ir.empty()) return Cond::kNone;
  std::string_view rest;
  std::string_view tag = ScanETag(ir, rest);
  if (!tag.empty())
    return ETagStrongMatch(tag, w.Header().Get("Etag")) ? Cond::kTrue : Cond::kFalse;
  // The value may also be a date, which must equal the modification time to the second.
  if (mtime == 0) return Cond::kFalse;
  auto t = ParseHTTPDate(ir);
  if (!t) return Cond::kFalse;
  return *t == mtime ? Cond::kTrue : Cond::kFalse;
}

}  // namespace

// The end is inclusive: start 500 and length 500 of 1000 bytes give "bytes 500-999/1000". The
// length must be at least 1, which holds for each range from ParseRange.
std::string ByteRange::ContentRange(int64_t size) const {
  return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
}

RangeStatus ParseRange(std::string_view header, int64_t size, std::vector<ByteRange>& out) {
  out.clear();
  if (header.empty()) return RangeStatus::kOk;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return RangeStatus::kInvalid;
  std::string_view range_list = header.substr(kPrefix.size());
  // Set when a well-formed range misses the content; it counts only if no other range hits. With
  // 1000 bytes, "bytes=2000-" gives kNoOverlap, while "bytes=2000-,0-9" gives kOk and one range.
  bool no_overlap = false;
  // One malformed part voids the whole header, so ranges already collected are dropped too.
  auto invalid = [&] {
    out.clear();
    return RangeStatus::kInvalid;
  };
  for (;;) {
    size_t comma = range_list.find(',');
    std::string_view part = Trim(range_list.substr(0, comma));
    range_list =
        comma == std::string_view::npos ? std::string_view() : range_list.substr(comma + 1);
    if (!part.empty()) {
      size_t dash = part.find('-');
      if (dash == std::string_view::npos) return invalid();
      std::string_view first = Trim(part.substr(0, dash));
      std::string_view last = Trim(part.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        // "-N": the last N bytes.
        if (last.empty() || last[0] == '-') return invalid();
        auto n = ParseInt(last);
        if (!n || *n < 0) return invalid();
        if (*n == 0 || size == 0) {
          // No bytes to send: "-0" names none, and an empty content has no last bytes.
          no_overlap = true;
        } else {
          // Clamped to the content: of 1000 bytes, "-300" starts at 700, and "-5000" starts at 0
          // and takes everything.
          r.start = size - std::min(*n, size);
          r.length = size - r.start;
          out.push_back(r);
        }
      } else {
        auto start = ParseInt(first);
        if (!start || *start < 0) return invalid();
        if (*start >= size) {
          no_overlap = true;
        } else {
          r.start = *start;
          r.length = size - r.start;
          if (!last.empty()) {
            auto end = ParseInt(last);
            if (!end || r.start > *end) return invalid();
            // An end past the content is cut to the last byte: "990-2000" of 1000 bytes gives 999
            // - 990 + 1 = 10 bytes.
            r.length = std::min(*end, size - 1) - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
  }
  if (no_overlap && out.empty()) return RangeStatus::kNoOverlap;
  return RangeStatus::kOk;
}

bool NotModifiedSince(const Request& r, std::time_t mtime) {
  return CheckIfModifiedSince(r, mtime) == Cond::kFalse;
}

void WriteNotModified(ResponseWriter& w) {
  Headers& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  // Last-Modified stays when there is no Etag, so the client keeps one validator for its next
  // request.
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(304);
}

bool CheckPreconditions(ResponseWriter& w, const Request& r, std::time_t mtime,
                        std::string& range) {
  range.clear();
  Cond c = CheckIfMatch(w, r);
  // The date is consulted only when there is no If-Match; a tag outranks it.
  if (c == Cond::kNone) c = CheckIfUnmodifiedSince(r, mtime);
  if (c == Cond::kFalse) {
    w.WriteHeader(412);
    return true;
  }
  switch (CheckIfNoneMatch(w, r)) {
    case Cond::kFalse:
      if (r.method == "GET" || r.method == "HEAD") {
        WriteNotModified(w);
      } else {
        // For other methods a matching tag means that the precondition failed, and 304 would make
        // no sense.
        w.WriteHeader(412);
      }
      return true;
    case Cond::kNone:
      if (CheckIfModifiedSince(r, mtime) == Cond::kFalse) {
        WriteNotModified(w);
        return true;
      }
      break;
    // A tag list that does not match settles the question, so If-Modified-Since is not consulted.
    case Cond::kTrue:
      break;
  }
  range = r.headers.Get("Range");
  if (!range.empty() && CheckIfRange(w, r, mtime) == Cond::kFalse) range.clear();
  return false;
}

}  // namespace vuzel::http
