// One HTTP request as handlers see it: parsed line and headers, decoded path and query, a body
// read as a stream, and a context that ends when the client goes away or the server stops.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "http/headers.h"

namespace vuzel::http {

// Source of a request body. The server's implementation reads from the connection (sending
// "100 Continue" first when the client asked for it); tests use StringBody.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to `n` bytes; 0 means the body has ended.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class StringBody : public BodyReader {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

struct QueryParam {
  std::string key;
  std::string value;
};

class Request {
 public:
  std::string method;       // "GET", "POST", ...
  std::string target;       // the request target exactly as sent
  std::string path;         // percent-decoded path ("/api/images")
  std::string raw_path;     // the path as sent, still escaped
  std::string raw_query;    // after "?", still escaped
  int version_major = 1;
  int version_minor = 1;
  Headers headers;
  std::string host;         // the Host header (or the absolute target's authority)
  std::string remote_addr;  // "ip:port" of the peer
  bool tls = false;         // the connection itself is TLS (the listener here is plain TCP)
  // Declared body length; nullopt when unknown (chunked).
  std::optional<int64_t> content_length;

  // Decoded query values (the form "a=1&b=2"; '+' is a space). Missing key: empty / false.
  std::string Query(std::string_view key) const;
  std::vector<std::string> QueryValues(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
  const std::vector<QueryParam>& QueryParams() const;

  // Value of a cookie by name (first match), nullopt when absent.
  std::optional<std::string> Cookie(std::string_view name) const;
  // Every well-formed cookie of every Cookie header, in the order they arrive.
  std::vector<std::pair<std::string, std::string>> Cookies() const;

  // Streams the body. Reading past the end gives 0.
  Result<size_t> ReadBody(char* buf, size_t n);
  // Reads the whole body; more than `limit` bytes is an error whose message is
  // "http: request body too large".
  Result<std::string> ReadAllBody(size_t limit);

  // Ends when the client disconnects, the handler's connection breaks, or the server is shut down.
  ContextPtr Context();

  // Set by the server (or a test).
  void SetBody(std::shared_ptr<BodyReader> body) { body_ = std::move(body); }
  void SetContext(ContextPtr ctx) { ctx_ = std::move(ctx); }
  // Lets the server start client-disconnect watching lazily, only for handlers that ask.
  void SetContextProvider(std::function<ContextPtr()> provider) { ctx_provider_ = std::move(provider); }

 private:
  std::shared_ptr<BodyReader> body_;
  ContextPtr ctx_;
  std::function<ContextPtr()> ctx_provider_;
  mutable std::optional<std::vector<QueryParam>> query_;
};

// Builds a request for tests and internal calls: target "/path?query".
Request MakeRequest(std::string method, std::string target, std::string body = "");

}  // namespace vuzel::http
