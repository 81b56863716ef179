// gzip for text answers. A response-writer wrapper that compresses the body while the handler
// writes it (deflate in pieces, a sync flush on Flush) when the client accepts gzip, the answer is
// a text type (HTML, JSON, scripts, style sheets, plain text) and it is larger than about 1 KB.
// Images, archives, media, partial answers (206, Content-Range, any request with Range) and HEAD
// pass through untouched; the bytes after decoding are exactly those the handler wrote. Every
// answer of a compressible type carries "Vary: Accept-Encoding". A body whose length the handler
// declared and then wrote in one piece goes out compressed whole, with the compressed length
// declared; other bodies are compressed as they are written and go out in chunks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace vuzel::http {

// The zlib level of every compressed answer. Measured on the grid fragment of 1000 images (2.6 MB),
// level 3 gets it to a phone on 30 Mbit/s soonest: 82 KB in 9 ms, where level 6 needs 15-23 ms for
// 75 KB (bench/compression.py).
inline constexpr int kGzipLevel = 3;
// Bodies smaller than this gain too little to be worth a compressor.
inline constexpr size_t kGzipMinBytes = 1024;

// Whether an Accept-Encoding header value admits gzip ("gzip", "x-gzip" or "*" with a non-zero
// quality, and gzip not refused by "gzip;q=0").
bool AcceptsGzip(std::string_view acceptEncoding);
// Whether answers of this Content-Type are worth compressing.
bool IsCompressibleType(std::string_view contentType);

class GzipResponseWriter : public ResponseWriter {
 public:
  GzipResponseWriter(ResponseWriter& inner, const Request& r);
  ~GzipResponseWriter() override;

  Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override;
  Status Write(std::string_view data) override;
  Status Flush() override;
  Status WriteFile(int fd, int64_t offset, int64_t length) override;
  bool HeaderWritten() const override { return wroteHeader_; }
  int StatusCode() const override { return wroteHeader_ ? status_ : 200; }

  // The handler has returned: decides if it has not yet, sends the held bytes and the gzip end.
  Status Close();

 private:
  enum class Mode { kUndecided, kPlain, kGzip };

  // Fixes the mode from the headers and what has been written so far (`final`: nothing follows).
  void Decide(bool final);
  // Compresses `data`; the output goes to `into` when given, else to the client.
  Status Deflate(std::string_view data, int flush, std::string* into = nullptr);
  // Sends the status line and headers held back for a declared whole body.
  void SendHeader();

  struct Stream;
  ResponseWriter& inner_;
  bool clientAccepts_ = false;
  bool partialRequest_ = false;
  bool head_ = false;
  bool wroteHeader_ = false;
  bool closed_ = false;
  int status_ = 200;
  Mode mode_ = Mode::kUndecided;
  // Compressed with a declared length: the header waits for the first write, which may be the
  // whole body.
  bool headerHeld_ = false;
  int64_t declaredLength_ = -1;
  bool finished_ = false;  // the gzip end has been written
  std::string held_;       // body bytes written before the mode was fixed
  std::unique_ptr<Stream> stream_;
};

// Runs `next` with answers compressed as above.
HandlerFunc Gzip(HandlerFunc next);

}  // namespace vuzel::http
