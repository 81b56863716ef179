// The ResponseWriter that handlers get from the engine: headers until the status is fixed, a
// small body buffer so that short answers go out in one write with a Content-Length, chunked (or
// close-delimited) streaming for longer ones, sendfile for files, and the keep-alive decision.
#pragma once

#include <string>

#include "http/connection.h"

namespace vuzel::http {

class ConnResponseWriter : public ResponseWriter {
 public:
  ConnResponseWriter(Connection& conn, const Request& req);

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  Status Write(std::string_view data) override;
  Status Flush() override;
  Status WriteFile(int fd, int64_t offset, int64_t length) override;
  bool HeaderWritten() const override { return wrote_header_; }
  int StatusCode() const override { return wrote_header_ ? status_ : 200; }

  // The handler has returned: sends what is left and ends the body.
  void Finish();
  bool committed() const { return committed_; }
  // Whether the connection can carry another request.
  bool ShouldReuse() const;
  // The connection must close after this answer (the handler asked, or the body is unusable).
  void CloseAfterReply() { close_after_ = true; }

 private:
  void Commit(std::string_view first_bytes);
  void AppendHeaderBlock(std::string_view sniffed, bool set_length, std::string_view connection,
                         bool drop_type, bool drop_length, bool drop_connection);
  // Sends the header block (if not yet sent), the buffered body and `extra` as one piece of the
  // body, framed as a chunk when chunking, plus the last chunk when `final_chunk`.
  Status EmitBody(std::string_view extra, bool final_chunk, bool more);
  Status SendOut(bool more);
  Status Failure();
  std::string WriteErrorText(int err) const;
  void DrainBodyAtCommit();

  Connection& conn_;
  const Request& req_;
  std::string& out_;
  std::string& pending_;
  Headers header_;
  int status_ = 200;
  bool is_head_ = false;
  bool http11_ = true;
  bool wrote_header_ = false;
  bool committed_ = false;
  bool handler_done_ = false;
  bool chunked_ = false;
  bool close_after_ = false;
  bool failed_ = false;  // output is unusable: the socket failed or a file ended early
  int64_t content_length_ = -1;
  int64_t written_ = 0;
  std::string error_text_;
};

}  // namespace vuzel::http
