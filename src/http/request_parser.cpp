/*
 * Parses an HTTP/1 request piece by piece into a Request, with Beast handling the wire format and
 * extra checks made on top. Start must come first because it creates the parser; ParseHeader is
 * then repeated until kDone, and ParseBody follows with a buffer for the decoded bytes. Beast's
 * callbacks write into the Request and leave counts and flags, which ParseHeader judges once the
 * header is complete. ParseRequestTarget is a separate step that splits the raw target into path,
 * query and host.
 */
#include "http/request_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/optional.hpp>

#include "base/strings.h"
#include "http/escaping.h"

namespace vuzel::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// "HTTP/d.d": a well-formed version this server does not speak (505) rather than garbage (400).
bool LooksLikeOtherVersion(std::string_view in) {
  std::string_view line = in.substr(0, in.find("\r\n"));
  size_t sp = line.rfind(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view v = line.substr(sp + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length test allows one digit on each side of the dot: "HTTP/2.0" passes, "HTTP/11.1" does
  // not.
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" && digit(v[5]) && v[6] == '.' && digit(v[7]);
}

}  // namespace

// Beast's callback parser, filling our Request directly and copying body bytes into the caller's
// buffer; trailer fields of a chunked body are dropped.
class BeastRequestParser : public bhttp::basic_parser<true> {
 public:
  // The Request is borrowed: it must stay alive as long as callbacks can run.
  explicit BeastRequestParser(Request* req) : req_(req) {}

  Request* req_;
  // Set once the header ends, so that on_field_impl can tell a trailer from a header and trailers
  // cannot change Host or the counts.
  bool header_done_ = false;
  int host_count_ = 0;
  int te_count_ = 0;
  bool te_chunked_ = false;
  bool bad_value_ = false;
  // The caller's output buffer, its size and the bytes written so far; ParseBody sets all three
  // anew at each call.
  char* out_ = nullptr;
  size_t cap_ = 0;
  size_t produced_ = 0;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target,
                       int version, error_code&) override {
    req_->method.assign(method.data(), method.size());
    req_->target.assign(target.data(), target.size());
    // Beast gives the version as one number: 11 becomes 1 and 1.
    req_->version_major = version / 10;
    req_->version_minor = version % 10;
  }

  void on_response_impl(int, beast::string_view, int, error_code&) override {}

  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value,
                     error_code&) override {
    if (header_done_) return;  // trailer
    std::string_view v(value.data(), value.size());
    // The flag only records the problem; ParseHeader turns it into kBadRequest after the header is
    // complete. Tab and bytes from 0x80 up are accepted.
    for (char ch : v) {
      unsigned char c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7f) bad_value_ = true;
    }
    if (f == bhttp::field::host) {
      // Host goes to its own field and not into `headers`. A repeated Host overwrites the value,
      // but the count reveals it.
      ++host_count_;
      req_->host.assign(v);
      return;
    }
    if (f == bhttp::field::transfer_encoding) {
      ++te_count_;
      // Holds the result for the latest such field, so it means something only together with
      // te_count_ being 1. A list such as "gzip, chunked" does not match.
      te_chunked_ = EqualFoldASCII(v, "chunked");
      return;
    }
    req_->headers.Add(std::string_view(name.data(), name.size()), v);
  }

  void on_header_impl(error_code&) override { header_done_ = true; }

  void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}

  std::size_t on_body_impl(beast::string_view body, error_code& ec) override {
    return Take(body, ec);
  }

  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return Take(body, ec);
  }

  void on_finish_impl(error_code&) override {}

  // May take less than it is offered; the returned count tells Beast how much was used. With room
  // for 10 bytes and 25 offered, it copies 10, and the next call finds no room and stops the
  // parser with need_buffer.
  size_t Take(beast::string_view body, error_code& ec) {
    size_t room = cap_ - produced_;
    if (room == 0) {
      ec = bhttp::error::need_buffer;
      return 0;
    }
    size_t n = std::min(room, body.size());
    std::memcpy(out_ + produced_, body.data(), n);
    produced_ += n;
    return n;
  }
};

struct RequestParser::Impl {
  std::optional<BeastRequestParser> parser;
  size_t header_limit = 0;
  size_t header_seen = 0;  // header bytes consumed so far
};

RequestParser::RequestParser() : impl_(std::make_unique<Impl>()) {}
RequestParser::~RequestParser() = default;

void RequestParser::Start(Request* req, size_t header_limit) {
  impl_->parser.emplace(req);
  auto& p = *impl_->parser;
  // Without eager mode put() stops at the end of the header, so no body byte reaches Take while
  // there is no output buffer. ParseHeader turns it on when the header is accepted.
  p.eager(false);
  p.body_limit(boost::none);
  // Beast gets one byte more than the limit that ParseHeader counts itself; the min keeps the cast
  // within 32 bits.
  p.header_limit(static_cast<std::uint32_t>(
      std::min<size_t>(header_limit + 1, std::numeric_limits<std::uint32_t>::max())));
  impl_->header_limit = header_limit;
  impl_->header_seen = 0;
  error_ = RequestError::kNone;
}

// On kNeedMore the caller drops the `consumed` bytes and calls again with the unconsumed rest
// followed by new data. The header size is summed over calls in header_seen.
ParseStep RequestParser::ParseHeader(std::string_view in, size_t& consumed) {
  auto& p = *impl_->parser;
  consumed = 0;
  while (!p.is_header_done()) {
    error_code ec;
    size_t n = p.put(boost::asio::const_buffer(in.data() + consumed, in.size() - consumed), ec);
    consumed += n;
    impl_->header_seen += n;
    if (impl_->header_seen > impl_->header_limit) {
      error_ = RequestError::kHeaderTooLarge;
      return ParseStep::kError;
    }
    // With a limit of 100, 60 bytes consumed and 40 still waiting, the header already fills the
    // limit without its end in sight, so it fails now. A complete header of exactly 100 bytes
    // passes the check above.
    if (ec == bhttp::error::need_more) {
      // Everything seen so far belongs to an unfinished header.
      if (impl_->header_seen + (in.size() - consumed) >= impl_->header_limit) {
        error_ = RequestError::kHeaderTooLarge;
        return ParseStep::kError;
      }
      return ParseStep::kNeedMore;
    }
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        error_ = RequestError::kHeaderTooLarge;
      } else if (ec == bhttp::error::bad_version && LooksLikeOtherVersion(in)) {
        error_ = RequestError::kVersion;
      } else {
        error_ = RequestError::kBadRequest;
      }
      return ParseStep::kError;
    }
    // No progress and no error: waiting for more input avoids an endless loop.
    if (n == 0) return ParseStep::kNeedMore;
  }

  // The header is complete from here on, and the first check that fails decides the error
  // reported.
  Request& r = *p.req_;
  if (p.bad_value_) {
    error_ = RequestError::kBadRequest;
    return ParseStep::kError;
  }
  const bool http11 = r.version_major > 1 || (r.version_major == 1 && r.version_minor >= 1);
  if (p.te_count_ > 0 && http11 && (p.te_count_ != 1 || !p.te_chunked_)) {
    error_ = RequestError::kUnsupportedTE;
    return ParseStep::kError;
  }
  if (p.host_count_ > 1) {
    error_ = RequestError::kTooManyHosts;
    return ParseStep::kError;
  }
  // HTTP/1.0 and CONNECT requests may lack a Host. An empty Host field still counts as present and
  // passes ValidHostHeader.
  if (http11 && p.host_count_ == 0 && r.method != "CONNECT") {
    error_ = RequestError::kMissingHost;
    return ParseStep::kError;
  }
  if (p.host_count_ == 1 && !ValidHostHeader(r.host)) {
    error_ = RequestError::kMalformedHost;
    return ParseStep::kError;
  }
  if (p.chunked()) {
    r.content_length.reset();
  } else {
    auto cl = p.content_length();
    // No body can be that long; clamping it would only hide the client's error.
    if (cl && *cl > static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max())) {
      error_ = RequestError::kBadRequest;
      return ParseStep::kError;
    }
    // Neither chunked nor a declared length means no body, hence 0 and not nullopt.
    r.content_length = cl ? static_cast<int64_t>(*cl) : 0;
  }
  p.eager(true);
  return ParseStep::kDone;
}

// Like remaining(), this needs an earlier Start, since the parser does not exist before it.
bool RequestParser::body_done() const { return impl_->parser->is_done(); }
std::optional<uint64_t> RequestParser::remaining() const {
  auto r = impl_->parser->content_length_remaining();
  if (!r) return std::nullopt;
  return *r;
}

// Decodes body bytes from `in` into `out`. `consumed` can stay below in.size() when `out` fills up
// or the body ends; the rest is still the caller's. `produced` is set on errors too, so it counts
// the bytes decoded before the failure.
ParseStep RequestParser::ParseBody(std::string_view in, size_t& consumed, char* out, size_t cap,
                                   size_t& produced) {
  auto& p = *impl_->parser;
  consumed = 0;
  produced = 0;
  p.out_ = out;
  p.cap_ = cap;
  p.produced_ = 0;
  while (!p.is_done() && consumed < in.size()) {
    error_code ec;
    size_t n = p.put(boost::asio::const_buffer(in.data() + consumed, in.size() - consumed), ec);
    consumed += n;
    if (ec == bhttp::error::need_buffer) break;
    if (ec == bhttp::error::need_more) break;
    if (ec) {
      produced = p.produced_;
      return ParseStep::kError;
    }
    if (n == 0) break;
  }
  produced = p.produced_;
  // Tested before the full buffer: a body with a declared length of 10 that exactly fills a
  // 10-byte buffer gives kDone, not kFull.
  if (p.is_done()) return ParseStep::kDone;
  if (p.produced_ == cap) return ParseStep::kFull;
  return ParseStep::kNeedMore;
}

// Checks single bytes, not structure: "h:80" and "[::1]" pass, as does an empty string, while a
// space, "/" or "@" fails.
bool ValidHostHeader(std::string_view host) {
  for (char ch : host) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    switch (c) {
      case '!':
      case '$':
      case '%':
      case '&':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case '-':
      case '.':
      case ':':
      case ';':
      case '=':
      case '[':
      case '\'':
      case ']':
      case '_':
      case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool ParseRequestTarget(Request& r) {
  std::string_view raw = r.target;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  r.path.clear();
  r.raw_path.clear();
  r.raw_query.clear();
  if (raw.empty()) return false;
  if (raw == "*") {
    r.path = "*";
    r.raw_path = "*";
    return true;
  }
  std::string with_scheme;
  // Without the prefix, "h:443" would be read as scheme "h" with an opaque rest. With it, "h:443"
  // becomes the authority and the path stays empty. The string is declared outside the block
  // because `raw` keeps a view of it.
  if (r.method == "CONNECT" && raw[0] != '/') {
    with_scheme = "http://";
    with_scheme += raw;
    raw = with_scheme;
  }

  // An optional scheme: letters, then letters, digits, "+", "-", "." up to ":".
  std::string_view rest = raw;
  bool has_scheme = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (alpha || (other && i > 0)) continue;
    if (c == ':') {
      // A leading ":" is an empty scheme and is refused. In "/a:b" the loop stops at "/", so that
      // colon is not taken for a scheme's end.
      if (i == 0) return false;
      has_scheme = true;
      rest = raw.substr(i + 1);
    }
    break;
  }

  // The query is cut off before the authority is looked for, so a "/" inside it cannot be mistaken
  // for the start of the path.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    r.raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    // A scheme followed by something that is not a path is opaque; there is no path then.
    return has_scheme;
  }
  // Only after a scheme does "//" introduce an authority; a bare "//x/y" is kept whole as a path.
  if (has_scheme && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    auto host = PathUnescape(authority);
    if (!host) return false;
    // An authority in the target replaces the Host header's value; an empty one leaves it in
    // place.
    if (!host->empty()) r.host = std::move(*host);
  }
  auto path = PathUnescape(rest);
  if (!path) return false;
  r.path = std::move(*path);
  r.raw_path.assign(rest);
  return true;
}

}  // namespace vuzel::http
