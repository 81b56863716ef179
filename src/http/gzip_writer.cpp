/*
 * Wraps a response writer and compresses suitable bodies on their way out. A final status is only
 * noted at first, and body bytes may be held until Decide fixes the mode, plain or gzip, for the
 * rest of the answer. After that, writes pass straight through or go by way of deflate. Close must
 * follow the handler, since it sends what is still held and ends the gzip stream. The header map
 * is the inner writer's own, so handler and Decide edit the same fields.
 */
#include "http/gzip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/strings.h"

namespace vuzel::http {

namespace {

constexpr size_t kOutChunk = 32 * 1024;
constexpr size_t kFileChunk = 64 * 1024;

// Media types sent compressed. Everything else (images, archives, audio, video, fonts that are
// already compressed, unknown binary data) goes out as it is.
constexpr std::string_view kCompressibleTypes[] = {
    "text/html",     "text/plain", "text/css",         "text/javascript",        "text/csv",
    "text/markdown", "text/xml",   "application/json", "application/javascript", "application/xml",
    "image/svg+xml",
};

std::string_view MediaType(std::string_view contentType) {
  return TrimSpace(contentType.substr(0, contentType.find(';')));
}

// Splits "token;q=0.5" into the token and its quality (1 when absent, 0 when unreadable as > 0).
void ParseCoding(std::string_view item, std::string_view& token, double& q) {
  const size_t semi = item.find(';');
  token = TrimSpace(item.substr(0, semi));
  q = 1;
  if (semi == std::string_view::npos) return;
  std::string_view params = item.substr(semi + 1);
  while (!params.empty()) {
    const size_t next = params.find(';');
    std::string_view p = TrimSpace(params.substr(0, next));
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string_view v = TrimSpace(p.substr(2));
      // Only "0", "0.0", "0.00", "0.000" refuse; any other digit makes it acceptable.
      q = v.find_first_of("123456789") == std::string_view::npos ? 0 : 1;
    }
    if (next == std::string_view::npos) break;
    params.remove_prefix(next + 1);
  }
}

}  // namespace

// An explicit refusal wins wherever it stands: "gzip;q=0, *" is refused although the star alone
// would admit gzip. An empty header admits nothing.
bool AcceptsGzip(std::string_view header) {
  bool gzip = false;
  bool gzipRefused = false;
  bool star = false;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view token;
    double q = 0;
    ParseCoding(header.substr(0, comma), token, q);
    if (EqualFoldASCII(token, "gzip") || EqualFoldASCII(token, "x-gzip")) {
      if (q > 0) {
        gzip = true;
      } else {
        gzipRefused = true;
      }
    } else if (token == "*" && q > 0) {
      star = true;
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (gzipRefused) return false;
  return gzip || star;
}

bool IsCompressibleType(std::string_view contentType) {
  const std::string type = ToLowerASCII(MediaType(contentType));
  if (type.empty()) return false;
  if (std::find(std::begin(kCompressibleTypes), std::end(kCompressibleTypes), type) !=
      std::end(kCompressibleTypes)) {
    return true;
  }
  // The suffixes cover types that are not listed, such as "application/ld+json" or
  // "application/atom+xml".
  return type.ends_with("+json") || type.ends_with("+xml");
}

// `ready` is set after deflateInit2 succeeds, so deflateEnd never runs on a stream that was not
// set up.
struct GzipResponseWriter::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) deflateEnd(&z);
  }
};

GzipResponseWriter::GzipResponseWriter(ResponseWriter& inner, const Request& r)
    : inner_(inner),
      clientAccepts_(AcceptsGzip(r.headers.Get("Accept-Encoding"))),
      partialRequest_(r.headers.Has("Range")),
      head_(r.method == "HEAD") {}

// Defaulted here, where Stream is complete, because unique_ptr must be able to delete it.
GzipResponseWriter::~GzipResponseWriter() = default;

void GzipResponseWriter::WriteHeader(int status) {
  if (wroteHeader_) return;
  // 101 counts as final, since the connection changes protocol after it. Of the final statuses,
  // the first one stands and later calls are ignored.
  if (status >= 100 && status <= 199 && status != 101) {
    inner_.WriteHeader(status);  // informational: goes out at once, the final status stays open
    return;
  }
  wroteHeader_ = true;
  status_ = status;
}

void GzipResponseWriter::Decide(bool final) {
  if (mode_ != Mode::kUndecided) return;
  Headers& h = inner_.Header();
  const bool bodyAllowed = !(status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200));
  // Vary depends on the type alone and is set even when this answer stays plain, since another
  // client may get the same URL compressed.
  const bool textType = bodyAllowed && IsCompressibleType(h.Get("Content-Type"));
  if (textType) {
    // Caches must keep the compressed and the plain form apart.
    const std::string vary = h.Get("Vary");
    if (vary.empty()) {
      h.Set("Vary", "Accept-Encoding");
    } else if (ToLowerASCII(vary).find("accept-encoding") == std::string::npos) {
      h.Set("Vary", vary + ", Accept-Encoding");
    }
  }
  bool compress = textType && clientAccepts_ && !head_ && !partialRequest_ && status_ != 206 &&
                  !h.Has("Content-Range") && h.Get("Content-Encoding").empty();
  if (compress) {
    const std::string declared = h.Get("Content-Length");
    // -1 stands for an absent or unreadable length. A readable one decides by itself: 1023 stays
    // plain, 1024 is compressed. Without it, the held size is tested only on the final call; on
    // earlier calls compression stays on.
    int64_t length = -1;
    if (!declared.empty()) {
      auto [ptr, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
      // from_chars stops at the first non-digit, so without the end check "12a" would pass as 12.
      if (ec != std::errc() || ptr != declared.data() + declared.size()) length = -1;
    }
    if (length >= 0) {
      compress = static_cast<uint64_t>(length) >= kGzipMinBytes;
      declaredLength_ = length;
    } else if (final) {
      compress = held_.size() >= kGzipMinBytes;
    }
  }
  if (compress) {
    stream_ = std::make_unique<Stream>();
    // windowBits 15 + 16: the gzip wrapper with its header and CRC trailer.
    if (deflateInit2(&stream_->z, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      // If zlib cannot start, the answer goes out plain, with the handler's length and encoding
      // headers still untouched.
      stream_.reset();
      compress = false;
    } else {
      stream_->ready = true;
    }
  }
  if (compress) {
    h.Set("Content-Encoding", "gzip");
    h.Del("Content-Length");
    // Byte ranges would count the compressed bytes: none are offered on a compressed answer.
    h.Del("Accept-Ranges");
    mode_ = Mode::kGzip;
    if (declaredLength_ >= 0) {
      headerHeld_ = true;
      return;
    }
  } else {
    mode_ = Mode::kPlain;
  }
  inner_.WriteHeader(status_);
}

// Does nothing unless a header is waiting, so Write, Flush and Close can all call it without
// sending the header twice.
void GzipResponseWriter::SendHeader() {
  if (!headerHeld_) return;
  headerHeld_ = false;
  inner_.WriteHeader(status_);
}

// Feeds one piece to zlib and drains the output. A round that fills all 32768 bytes of `out` may
// leave more inside zlib, so the loop runs again; spare room shows that nothing is pending.
Status GzipResponseWriter::Deflate(std::string_view data, int flush, std::string* into) {
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char out[kOutChunk];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    const int rc = deflate(&z, flush);
    // Z_BUF_ERROR is not a failure: it means no progress was possible, as when an extra round
    // finds nothing left to write.
    if (rc == Z_STREAM_ERROR) return Error("gzip: deflate failed");
    const size_t produced = sizeof out - z.avail_out;
    if (produced > 0 && into) {
      into->append(out, produced);
    } else if (produced > 0) {
      if (Status s = inner_.Write(std::string_view(out, produced)); !s) return s;
    }
    // Done when zlib left output room (all input taken, flush complete) or the stream ended.
    if (rc == Z_STREAM_END || (z.avail_out != 0 && z.avail_in == 0)) break;
  }
  return Ok();
}

Status GzipResponseWriter::Write(std::string_view data) {
  if (closed_) return Error("gzip: write after close");
  if (!wroteHeader_) WriteHeader(200);
  if (mode_ == Mode::kUndecided) {
    // Without a declared length, bytes gather until they reach 1024. Writes of 600 and 600 hold
    // the first, then fix the mode at 1200; the held bytes go through Write again, which now skips
    // this branch.
    held_.append(data);
    const bool knownLength = inner_.Header().Has("Content-Length");
    if (!knownLength && held_.size() < kGzipMinBytes) return Ok();
    Decide(false);
    std::string held = std::move(held_);
    held_.clear();
    return Write(held);
  }
  if (data.empty()) return Ok();
  if (mode_ == Mode::kPlain) return inner_.Write(data);
  // The stream was ended with the declared body, so it can take no more data.
  if (finished_) return Error("gzip: write past the declared length");
  // The whole declared body in one piece: compressed at once, so its length can be declared.
  const bool whole = headerHeld_ && static_cast<uint64_t>(declaredLength_) == data.size();
  // A first piece shorter than the declared body releases the header without a length. headerHeld_
  // is then false, so later pieces are streamed too.
  if (!whole) SendHeader();
  std::string out;
  // Big pieces are fed in parts: avail_in is 32 bits.
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    // Z_FINISH goes with the last part only; given earlier, it would end the stream before all
    // data is in.
    const int flush = whole && n == data.size() ? Z_FINISH : Z_NO_FLUSH;
    if (Status s = Deflate(data.substr(0, n), flush, whole ? &out : nullptr); !s) return s;
    data.remove_prefix(n);
  }
  if (whole) {
    finished_ = true;
    // The compressed length must be in place before SendHeader lets the header go.
    inner_.Header().Set("Content-Length", std::to_string(out.size()));
    SendHeader();
    return inner_.Write(out);
  }
  return Ok();
}

Status GzipResponseWriter::Flush() {
  if (closed_) return Ok();
  if (!wroteHeader_) WriteHeader(200);
  if (mode_ == Mode::kUndecided) {
    // Whoever flushes wants the bytes on their way now, whatever their size.
    Decide(false);
    std::string held = std::move(held_);
    held_.clear();
    if (Status s = Write(held); !s) return s;
  }
  // A flush cannot wait for the rest of a declared body, so the header leaves without a length.
  SendHeader();
  if (mode_ == Mode::kGzip && !finished_) {
    // A sync flush brings out all input taken so far, aligned to a byte, so the client can decode
    // it at once while the stream stays open.
    if (Status s = Deflate({}, Z_SYNC_FLUSH); !s) return s;
  }
  return inner_.Flush();
}

Status GzipResponseWriter::WriteFile(int fd, int64_t offset, int64_t length) {
  if (closed_) return Error("gzip: write after close");
  if (!wroteHeader_) WriteHeader(200);
  // Fixing the mode before reading lets a plain answer use the inner writer's own WriteFile
  // instead of being copied through here.
  if (mode_ == Mode::kUndecided && inner_.Header().Has("Content-Length")) Decide(false);
  if (mode_ == Mode::kPlain) return inner_.WriteFile(fd, offset, length);
  // Compressed (or still undecided): the file passes through the compressor in pieces.
  std::string buf;
  while (length > 0) {
    // A file of up to 64 KiB can reach Write in one piece and so still get a compressed length; a
    // larger one is streamed.
    buf.resize(static_cast<size_t>(std::min<int64_t>(length, kFileChunk)));
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read", "", errno);
    // The file ended before `length` bytes were read, so the body would be short of what was asked
    // for.
    if (n == 0) return Error("unexpected EOF");
    buf.resize(static_cast<size_t>(n));
    if (Status s = Write(buf); !s) return s;
    offset += n;
    length -= n;
  }
  return Ok();
}

Status GzipResponseWriter::Close() {
  if (closed_) return Ok();
  if (!wroteHeader_) {
    // A handler that wrote nothing at all: the engine decides its answer as before.
    closed_ = true;
    return Ok();
  }
  // As nothing follows, a short body of unknown length stays plain: 300 held bytes are below 1024.
  Decide(true);
  Status s = Ok();
  if (!held_.empty()) {
    std::string held = std::move(held_);
    held_.clear();
    s = Write(held);
  }
  // Still needed when a length was declared but no body written, as the header is then waiting.
  SendHeader();
  // After a failed write no gzip end is sent, so a cut body does not look complete.
  if (s.ok() && mode_ == Mode::kGzip && !finished_) s = Deflate({}, Z_FINISH);
  closed_ = true;
  return s;
}

// The wrapper lives on the stack for one call, so `next` must not keep a reference to it after
// returning.
HandlerFunc Gzip(HandlerFunc next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    GzipResponseWriter gz(w, r);
    next(gz, r);
    (void)gz.Close();
  };
}

}  // namespace vuzel::http
