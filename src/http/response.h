// The answer side of a request. Headers may be set until the status is written; the body is
// written in pieces. A small body that is complete when the handler returns is sent with a
// Content-Length; a larger one, or one flushed early, is streamed (chunked on HTTP/1.1).
// A missing Content-Type is sniffed from the first bytes. HEAD answers carry no body.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/headers.h"

namespace vuzel::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Sends nothing yet; fixes the status and headers. Later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes (WriteHeader(200) implied). Fails when the client has gone away.
  virtual Status Write(std::string_view data) = 0;
  // Pushes everything written so far to the client.
  virtual Status Flush() = 0;
  // Sends `length` bytes of the open file `fd` starting at `offset` (sendfile where possible).
  virtual Status WriteFile(int fd, int64_t offset, int64_t length) = 0;
  virtual bool HeaderWritten() const = 0;
  virtual int StatusCode() const = 0;
};

class Request;
using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;

// Keeps the whole answer in memory: for unit tests and internal calls.
class ResponseRecorder : public ResponseWriter {
 public:
  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override;
  Status Write(std::string_view data) override;
  Status Flush() override { return Ok(); }
  Status WriteFile(int fd, int64_t offset, int64_t length) override;
  bool HeaderWritten() const override { return written_; }
  int StatusCode() const override { return written_ ? status_ : 200; }
  const std::string& body() const { return body_; }
  const Headers& headers() const { return headers_; }

 private:
  Headers headers_;
  int status_ = 200;
  bool written_ = false;
  std::string body_;
};

}  // namespace vuzel::http
