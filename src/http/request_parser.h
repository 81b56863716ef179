// Reading a request off a connection: the request line and header fields into a Request, then the
// body (Content-Length or chunked) piece by piece. Wraps Beast's parser so that no other file of
// the engine needs Beast.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace vuzel::http {

// Why a request was refused before any handler saw it; each has its own fixed answer.
enum class RequestError {
  kNone,
  kBadRequest,      // 400
  kHeaderTooLarge,  // 431
  kUnsupportedTE,   // 501
  kVersion,         // 505
  kMissingHost,     // 400 with the reason in the status line
  kTooManyHosts,
  kMalformedHost,
};

enum class ParseStep {
  kDone,      // the header (or the body) is complete
  kNeedMore,  // more input is needed
  kFull,      // the body output buffer is full
  kError,
};

class RequestParser {
 public:
  RequestParser();
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Starts a new message whose fields go to `req`. `header_limit` bounds request line + fields.
  void Start(Request* req, size_t header_limit);

  // Header phase: consumes what it can of `in`. kDone once the header is complete and valid.
  ParseStep ParseHeader(std::string_view in, size_t& consumed);
  RequestError error() const { return error_; }

  // After the header.
  bool body_done() const;
  // Body bytes still to come when the length is declared; nullopt for a chunked body.
  std::optional<uint64_t> remaining() const;

  // Body phase: decodes from `in` into `out` (capacity `cap`).
  ParseStep ParseBody(std::string_view in, size_t& consumed, char* out, size_t cap,
                      size_t& produced);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  RequestError error_ = RequestError::kNone;
};

// Fills path, raw_path, raw_query and (for an absolute target) host from `r.target`, with the
// rules of a standard server: "*", "/path?query", "scheme://host/path", and for CONNECT an
// authority. False for a target that does not parse.
bool ParseRequestTarget(Request& r);

// Whether a Host value has only the characters a host may have.
bool ValidHostHeader(std::string_view host);

}  // namespace vuzel::http
