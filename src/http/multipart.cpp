/*
 * Splits a multipart body, pulled in pieces through a read callback, into parts without holding
 * the whole body in memory. The live bytes are those in buf_ from start_ up to end_; Fill adds to
 * them, ScanContent marks how many are certainly content, and Read hands those out. NextPart skips
 * what is left of the current part, steps over the delimiter and reads the next header block, so
 * callers alternate between NextPart and Read until NextPart gives no part. The first error is
 * kept in err_ and returned by later calls.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cstring>

#include "http/headers.h"

namespace vuzel::http {

namespace {

// Has to exceed the longest piece that must be in memory at once, which is a header line of up to
// 16 KiB or a delimiter with its padding, because Fill can't add to a full buffer.
constexpr size_t kBufferSize = 256 * 1024;
// One part's header block; browsers send a few hundred bytes.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxHeaderLines = 100;
// Blanks allowed between a delimiter and its line end.
constexpr size_t kMaxTransportPadding = 256;
constexpr size_t kMaxBoundary = 200;

// strchr also matches the terminating zero of the list, so a NUL byte is excluded by hand.
bool IsTSpecial(char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != '\0'; }

char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}


// A token or a quoted string. A backslash escapes only a special character: old browsers send
// Windows paths with bare backslashes ("C:\dir\a.png"), which stay as they are.
std::optional<std::string> ConsumeValue(std::string_view& v) {
  if (v.empty()) return std::nullopt;
  if (v.front() != '"') {
    std::string_view tok = ConsumeMimeToken(v);
    if (tok.empty()) return std::nullopt;
    return std::string(tok);
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') {
      v.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      out += v[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// charset'language'percent-encoded, for the two charsets whose bytes need no conversion.
std::optional<std::string> DecodeExtendedValue(std::string_view v) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  const std::string charset = Lower(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  // For utf-8''a%20b the text starts at index 7, past the language, and %20 gives 2 * 16 + 0 = 32,
  // a space. A "%" without two hex digits after it makes the whole value invalid.
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    if (i + 2 >= v.size()) return std::nullopt;
    const int hi = HexValue(v[i + 1]);
    const int lo = HexValue(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view value) {
  MediaType mt;
  size_t semi = value.find(';');
  std::string_view type = TrimBlanks(value.substr(0, semi));
  if (type.empty()) return Error("mime: no media type");
  // The slash is allowed but not required, since ReadHeaders also parses values like "form-data;
  // name=x" with this function.
  for (char c : type) {
    if (!IsMimeTokenChar(c) && c != '/') return Error("mime: invalid media type");
  }
  mt.type = Lower(type);
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  std::map<std::string, std::string> extended;
  for (;;) {
    rest = TrimBlanks(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return Error("mime: invalid media parameter");
    rest.remove_prefix(1);
    rest = TrimBlanks(rest);
    if (rest.empty()) break;  // a trailing ";" is harmless
    std::string key = Lower(ConsumeMimeToken(rest));
    if (key.empty() || rest.empty() || rest.front() != '=') {
      return Error("mime: invalid media parameter");
    }
    rest.remove_prefix(1);
    std::optional<std::string> v = ConsumeValue(rest);
    if (!v) return Error("mime: invalid media parameter");
    // "filename*" is kept aside under "filename". A value that can't be decoded is dropped without
    // an error, so a plain "filename" next to it stays in use.
    if (key.size() > 1 && key.back() == '*') {
      key.pop_back();
      if (std::optional<std::string> decoded = DecodeExtendedValue(*v)) {
        extended[key] = std::move(*decoded);
      }
      continue;
    }
    if (!mt.params.emplace(std::move(key), std::move(*v)).second) {
      return Error("mime: duplicate parameter name");
    }
  }
  // Merged last, so the extended form wins over the plain one whichever came first in the header.
  for (auto& [k, v] : extended) mt.params[k] = std::move(v);
  return mt;
}

Result<std::string> MultipartBoundary(std::string_view contentType) {
  Result<MediaType> mt = ParseMediaType(contentType);
  if (!mt.ok() || (mt->type != "multipart/form-data" && mt->type != "multipart/mixed")) {
    return Error("request Content-Type isn't multipart/form-data");
  }
  auto it = mt->params.find("boundary");
  if (it == mt->params.end() || it->second.empty()) {
    return Error("no multipart boundary param in Content-Type");
  }
  // Keeps the delimiter small against the buffer, which the scanning relies on.
  if (it->second.size() > kMaxBoundary) return Error("multipart: boundary too long");
  return it->second;
}

MultipartReader::MultipartReader(ReadFn body, std::string boundary)
    : body_(std::move(body)), delimiter_("\r\n--" + boundary), buf_(kBufferSize) {
  // A body may open with the delimiter itself; a line end in front lets one search find both.
  buf_[0] = '\r';
  buf_[1] = '\n';
  end_ = 2;
}

Error MultipartReader::Fail(Error err) {
  if (!err_) err_ = err;
  return err;
}

bool MultipartReader::Fill() {
  // Moves the live bytes to the front to make room. Pointers into buf_ are stale afterwards, so
  // callers compute theirs again on each round.
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buf_.size()) return true;
  Result<size_t> n = body_(buf_.data() + end_, buf_.size() - end_);
  if (!n.ok()) {
    Fail(n.error());
    return false;
  }
  // A read of 0 bytes means the end of the body; the call still succeeds, and callers check eof_
  // on their next round.
  if (*n == 0) eof_ = true;
  end_ += *n;
  return true;
}

// Needs the delimiter text at start_ and judges the bytes behind it: "--" closes the body, while
// optional blanks and a line end open a part. `consumed` counts from start_ and is set only for
// kFinal and kNext.
MultipartReader::Tail MultipartReader::ClassifyTail(size_t& consumed) const {
  size_t i = start_ + delimiter_.size();
  auto have = [&](size_t k) { return i + k <= end_; };
  if (!have(2)) return Tail::kNeedMore;
  if (buf_[i] == '-' && buf_[i + 1] == '-') {
    consumed = i + 2 - start_;
    return Tail::kFinal;
  }
  size_t pad = 0;
  while (have(1) && (buf_[i] == ' ' || buf_[i] == '\t')) {
    ++i;
    // The limit bounds how long kNeedMore can be the answer, so a run of blanks can't fill the
    // buffer.
    if (++pad > kMaxTransportPadding) return Tail::kNotDelimiter;
  }
  if (!have(1)) return Tail::kNeedMore;
  if (buf_[i] == '\n') {
    consumed = i + 1 - start_;
    return Tail::kNext;
  }
  if (buf_[i] == '\r') {
    if (!have(2)) return Tail::kNeedMore;
    if (buf_[i + 1] == '\n') {
      consumed = i + 2 - start_;
      return Tail::kNext;
    }
  }
  // The boundary text followed by anything else is ordinary content.
  return Tail::kNotDelimiter;
}

// Called with contentAvail_ at 0. On success either contentAvail_ is above 0 or state_ has left
// kContent, so the skipping loop in NextPart makes progress on each round.
Status MultipartReader::ScanContent() {
  for (;;) {
    const char* base = buf_.data() + start_;
    const size_t avail = end_ - start_;
    // When nothing is found, a delimiter may still be split between two reads: of 1000 bytes held
    // with a 40-byte delimiter, 961 are released and 39 stay for the next round.
    const void* hit = ::memmem(base, avail, delimiter_.data(), delimiter_.size());
    if (hit != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
      if (at > 0) {
        contentAvail_ = at;
        return Ok();
      }
      size_t consumed = 0;
      switch (ClassifyTail(consumed)) {
        case Tail::kNeedMore:
          break;
        case Tail::kNotDelimiter:
          contentAvail_ = 1;  // the line end that began the look-alike is content
          return Ok();
        case Tail::kNext:
        case Tail::kFinal:
          state_ = State::kDelimiter;
          return Ok();
      }
    } else if (avail >= delimiter_.size()) {
      // Everything but a tail that could begin a delimiter is content.
      contentAvail_ = avail - (delimiter_.size() - 1);
      return Ok();
    }
    if (eof_) {
      if (!preamble_) return Fail(Error("multipart: unexpected end of body"));
      state_ = State::kDone;  // no delimiter anywhere: a body without parts
      return Ok();
    }
    // Fill returns false only after Fail has made sure that err_ is set.
    if (!Fill()) return *err_;
  }
}

Result<size_t> MultipartReader::Read(char* buf, size_t n) {
  if (err_) return *err_;
  // For a non-zero n, 0 means the end of the part. state_ stays at kDelimiter until NextPart runs,
  // so further reads keep giving 0.
  if (state_ != State::kContent || n == 0) return size_t{0};
  if (contentAvail_ == 0) {
    if (Status s = ScanContent(); !s) return s.error();
    if (state_ != State::kContent) return size_t{0};
  }
  // Bytes counted in contentAvail_ are known to hold no delimiter, so they are copied without a
  // search; a call may give fewer than n bytes before the part ends.
  const size_t k = std::min(n, contentAvail_);
  std::memcpy(buf, buf_.data() + start_, k);
  start_ += k;
  contentAvail_ -= k;
  return k;
}

Result<std::optional<MultipartPart>> MultipartReader::NextPart() {
  if (err_) return *err_;
  if (state_ == State::kDone) return std::optional<MultipartPart>();
  // Skip the rest of the current part (or the preamble).
  while (state_ == State::kContent) {
    if (contentAvail_ > 0) {
      start_ += contentAvail_;
      contentAvail_ = 0;
      continue;
    }
    if (Status s = ScanContent(); !s) return s.error();
  }
  if (state_ == State::kDone) return std::optional<MultipartPart>();
  preamble_ = false;
  size_t consumed = 0;
  // Nothing was read since ScanContent classified the same bytes, so the answer is again kNext or
  // kFinal and `consumed` is set.
  const Tail tail = ClassifyTail(consumed);
  start_ += consumed;
  if (tail == Tail::kFinal) {
    state_ = State::kDone;
    return std::optional<MultipartPart>();
  }
  state_ = State::kContent;
  return ReadHeaders();
}

Result<std::optional<MultipartPart>> MultipartReader::ReadHeaders() {
  MultipartPart part;
  size_t headerBytes = 0;
  for (;;) {
    const char* base = buf_.data() + start_;
    const void* nl = std::memchr(base, '\n', end_ - start_);
    if (nl == nullptr) {
      if (end_ - start_ > kMaxHeaderBytes) return Fail(Error("multipart: part header too large"));
      if (eof_) return Fail(Error("multipart: unexpected end of body"));
      if (!Fill()) return *err_;
      continue;
    }
    const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - base) + 1;
    // `line` points into buf_ and stays valid because Fill isn't called again before its text is
    // copied.
    std::string_view line(base, len - 1);
    start_ += len;
    headerBytes += len;
    if (headerBytes > kMaxHeaderBytes || part.headers.size() > kMaxHeaderLines) {
      return Fail(Error("multipart: part header too large"));
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // A line starting with a blank continues the previous value and is joined to it with one
    // space: "a" followed by "  b" gives "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !part.headers.empty()) {
      part.headers.back().second += ' ';
      part.headers.back().second += TrimBlanks(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Fail(Error("multipart: malformed part header"));
    }
    part.headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                              std::string(TrimBlanks(line.substr(colon + 1))));
  }
  // Only the first Content-Disposition counts. If it can't be parsed, the part is still returned,
  // without the names filled in. A file name is passed on with any path the client put in it.
  for (const auto& [name, value] : part.headers) {
    if (Lower(name) != "content-disposition") continue;
    if (Result<MediaType> cd = ParseMediaType(value); cd.ok()) {
      if (auto it = cd->params.find("name"); it != cd->params.end()) part.formName = it->second;
      if (auto it = cd->params.find("filename"); it != cd->params.end()) {
        part.fileName = it->second;
      }
    }
    break;
  }
  return std::optional<MultipartPart>(std::move(part));
}

}  // namespace vuzel::http
