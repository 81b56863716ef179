/*
 * Writes one HTTP answer to a connection, with a body framed by a length, by chunks or by the end
 * of the connection. WriteHeader records the final status and Write gathers body bytes in
 * pending_. Commit builds the header block in out_ when the buffer overflows, a larger file comes,
 * or Flush or Finish asks; the next send puts it ahead of the body. Finish must come last, as it
 * sends the rest and ends a chunked body; ShouldReuse then tells whether the connection can carry
 * another answer. A failed send sets failed_, which stops further output.
 */
#include "http/conn_response.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "base/log.h"
#include "base/status_text.h"
#include "base/strings.h"
#include "http/headers.h"
#include "http/http_date.h"
#include "http/mime.h"

namespace vuzel::http {

namespace {

// Body bytes held back before the answer is committed; a complete answer of at most this size
// gets a Content-Length.
constexpr size_t kBufferSize = 4096;
// Write and WriteFile try to hand Commit this many body bytes when the content type has to be
// guessed.
constexpr size_t kSniffLen = 512;
// Unread request body that the engine reads and discards to keep a connection.
constexpr size_t kMaxPostHandlerRead = 256 * 1024;

constexpr std::string_view kErrBodyNotAllowed =
    "http: request method or response status code does not allow body";
constexpr std::string_view kErrContentLength = "http: wrote more than the declared Content-Length";

// These answers end with their header block; a client would take body bytes after it for the next
// answer.
bool BodyAllowedForStatus(int status) {
  return !(status >= 100 && status <= 199) && status != 204 && status != 304;
}

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Compares whole list items without regard to case: "Keep-Alive, Upgrade" contains "upgrade", but
// "closed" does not contain "close".
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualFoldASCII(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Header names go out in their canonical form ("content-type" as "Content-Type").
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  // Set at the start and after each '-', so "x-aBC" goes out as "X-Abc".
  bool upper = true;
  for (char c : name) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    out += c;
    upper = c == '-';
  }
  out += ": ";
  // Line breaks inside a value would split the header; they become spaces, then the value is
  // trimmed.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  out += "\r\n";
}

void AppendStatusLine(std::string& out, bool http11, int status) {
  out += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  char num[16];
  auto res = std::to_chars(num, num + sizeof num, status);
  out.append(num, res.ptr);
  out += ' ';
  std::string_view text = HTTPStatusText(status);
  // The reason is never left blank: if 799 has no known text, the line reads "HTTP/1.1 799 status
  // code 799".
  if (text.empty()) {
    out += "status code ";
    out.append(num, res.ptr);
  } else {
    out += text;
  }
  out += "\r\n";
}

void AppendDate(std::string& out) {
  // The date changes once a second; format it once per second and thread.
  thread_local std::time_t cached_at = -1;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    cached = FormatHTTPDate(now);
    cached_at = now;
  }
  out += "Date: ";
  out += cached;
  out += "\r\n";
}

}  // namespace

ConnResponseWriter::ConnResponseWriter(Connection& conn, const Request& req)
    : conn_(conn), req_(req), out_(conn.out_), pending_(conn.pending_) {
  out_.clear();
  pending_.clear();
  is_head_ = req.method == "HEAD";
  http11_ = req.version_major > 1 || (req.version_major == 1 && req.version_minor >= 1);
}

void ConnResponseWriter::WriteHeader(int status) {
  // The first final status wins and later calls are ignored. Informational ones leave
  // wrote_header_ unset, so they may be followed by others.
  if (wrote_header_) return;
  if (status < 100 || status > 999) {
    Logf("http: invalid WriteHeader code {}", status);
    status = 500;
  }
  if (status >= 100 && status <= 199 && status != 101) {
    // Informational answers go out at once and leave the final status open.
    if (committed_ || failed_) return;
    // DrainBodyAtCommit looks at this: a client that waits for the go-ahead sends its body only
    // after it.
    if (status == 100) conn_.continue_sent_ = true;
    AppendStatusLine(out_, http11_, status);
    // The fields stay in header_ and go out again with the final answer. Length and transfer
    // coding describe the final body, so they are left out here.
    for (const auto& f : header_.fields()) {
      if (!ValidFieldName(f.name) || EqualFoldASCII(f.name, "Content-Length") ||
          EqualFoldASCII(f.name, "Transfer-Encoding")) {
        continue;
      }
      AppendField(out_, f.name, f.value);
    }
    out_ += "\r\n";
    (void)SendOut(false);
    return;
  }
  wrote_header_ = true;
  status_ = status;
  std::string cl = header_.Get("Content-Length");
  if (!cl.empty()) {
    // The number must fill the whole value: "12x" and "-5" are both refused. The header is then
    // removed and content_length_ stays unset, so Commit picks the framing.
    int64_t v = -1;
    auto [ptr, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
    if (ec == std::errc() && ptr == cl.data() + cl.size() && v >= 0) {
      content_length_ = v;
    } else {
      Logf("http: invalid Content-Length of \"{}\"", cl);
      header_.Del("Content-Length");
    }
  }
}

Status ConnResponseWriter::Write(std::string_view data) {
  if (!wrote_header_) WriteHeader(200);
  if (!BodyAllowedForStatus(status_)) return Error(std::string(kErrBodyNotAllowed));
  if (failed_) return Failure();
  if (data.empty()) return Ok();
  written_ += static_cast<int64_t>(data.size());
  // Nothing of the excess piece is sent, but it stays counted. For an answer with a body the count
  // then differs from the declared length, and ShouldReuse refuses the connection.
  if (content_length_ != -1 && written_ > content_length_) {
    return Error(std::string(kErrContentLength));
  }
  // HEAD bytes are counted and checked like others, then dropped.
  if (committed_ && is_head_) return Ok();
  // With 4000 bytes pending, 96 more are still held back, while 97 push everything out.
  if (pending_.size() + data.size() <= kBufferSize) {
    pending_.append(data);
    return Ok();
  }
  if (!committed_) {
    // Commit only looks at these bytes; EmitBody below sends pending_ and data in full. With 100
    // bytes pending, 412 are borrowed from data to make a sample of 512. With none pending, data
    // alone exceeds the buffer size and is sample enough.
    if (pending_.empty() || pending_.size() >= kSniffLen) {
      Commit(pending_.empty() ? data : std::string_view(pending_));
    } else {
      std::string first = pending_;
      first.append(data.substr(0, kSniffLen - pending_.size()));
      Commit(first);
    }
    // The header block waits in out_ for Flush or Finish; the buffered body must go, or it would
    // be sent with it.
    if (is_head_) {
      pending_.clear();
      return Ok();
    }
  }
  return EmitBody(data, false, false);
}

// Committing before the handler is done means the total size is unknown. Without a declared length
// the body is then chunked, or on HTTP/1.0 ended by closing the connection.
Status ConnResponseWriter::Flush() {
  if (!wrote_header_) WriteHeader(200);
  if (failed_) return Failure();
  if (!committed_) Commit(pending_);
  if (is_head_ || !BodyAllowedForStatus(status_)) pending_.clear();
  return EmitBody({}, false, false);
}

Status ConnResponseWriter::WriteFile(int fd, int64_t offset, int64_t length) {
  if (!wrote_header_) WriteHeader(200);
  if (!BodyAllowedForStatus(status_)) return Error(std::string(kErrBodyNotAllowed));
  if (failed_) return Failure();
  if (length <= 0) return Ok();
  if (content_length_ != -1 && written_ + length > content_length_) {
    return Error(std::string(kErrContentLength));
  }
  written_ += length;
  if (committed_ && is_head_) return Ok();

  // Appends n bytes of the file to dst and tells whether all of them came; after a short read dst
  // keeps just what arrived. Reads that a signal interrupts are repeated, and pread leaves the
  // position of fd alone.
  auto read_into = [&](std::string& dst, int64_t off, size_t n) -> bool {
    size_t old = dst.size();
    dst.resize(old + n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, dst.data() + old + got, n - got, static_cast<off_t>(off) + got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    dst.resize(old + got);
    return got == n;
  };

  // A small file joins the buffered body and goes out in the same write.
  if (!committed_ && pending_.size() + static_cast<uint64_t>(length) <= kBufferSize) {
    // A file shorter than length leaves the body incomplete, so the connection must not carry
    // another answer.
    if (!read_into(pending_, offset, static_cast<size_t>(length))) {
      close_after_ = true;
      return Error("unexpected EOF");
    }
    return Ok();
  }
  if (!committed_) {
    // Only the guess of a type needs file bytes. They are a copy for Commit: the file is still
    // sent from offset below, and a short sample will do, so the result of the read is ignored.
    if (!header_.Has("Content-Type") && pending_.size() < kSniffLen) {
      std::string first = pending_;
      size_t want = std::min<size_t>(kSniffLen - pending_.size(), static_cast<size_t>(length));
      (void)read_into(first, offset, want);
      Commit(first);
    } else {
      Commit(pending_);
    }
    if (is_head_) {
      pending_.clear();
      return Ok();
    }
  }

  // Header block and buffered body first (with the chunk size line), then the file by sendfile.
  char chunk_head[32];
  // The buffered body and the file form one chunk, so its size line counts both: 10 pending bytes
  // and a file part of 5000 give 5010, written as 1392 in hex.
  size_t chunk_head_len = 0;
  if (chunked_) {
    auto res =
        std::to_chars(chunk_head, chunk_head + 20,
                      static_cast<uint64_t>(pending_.size()) + static_cast<uint64_t>(length), 16);
    chunk_head_len = static_cast<size_t>(res.ptr - chunk_head);
    chunk_head[chunk_head_len++] = '\r';
    chunk_head[chunk_head_len++] = '\n';
  }
  iovec iov[3] = {
      {out_.data(), out_.size()}, {chunk_head, chunk_head_len}, {pending_.data(), pending_.size()}};
  int err = 0;
  bool ok = conn_.sock_.SendAll(iov, 3, true, err);
  out_.clear();
  pending_.clear();
  if (ok) ok = conn_.sock_.SendFile(fd, offset, length, err);
  if (!ok) {
    failed_ = true;
    close_after_ = true;
    // No system error is taken to mean that the file ended early. The size is already on the wire,
    // so the answer can only be given up; a real socket error also breaks the connection.
    if (err == 0) {
      error_text_ = "unexpected EOF";
    } else {
      error_text_ = WriteErrorText(err);
      conn_.Break();
    }
    return Failure();
  }
  if (chunked_) out_ += "\r\n";  // ends the chunk; goes out with the next piece
  return Ok();
}

void ConnResponseWriter::Finish() {
  if (!wrote_header_) WriteHeader(200);
  // Must be set before Commit, which gives an exact Content-Length only when it knows that no more
  // body will come.
  handler_done_ = true;
  if (!committed_) Commit(pending_);
  if (failed_) return;
  // Commit does not set chunked_ for these answers, so no closing chunk is sent after their
  // headers either.
  if (is_head_ || !BodyAllowedForStatus(status_)) pending_.clear();
  (void)EmitBody({}, chunked_, false);
}

bool ConnResponseWriter::ShouldReuse() const {
  if (close_after_ || failed_) return false;
  if (!is_head_ && content_length_ != -1 && BodyAllowedForStatus(status_) &&
      content_length_ != written_) {
    return false;  // the client would read a short body as the start of the next answer
  }
  // Unread body bytes would be parsed as the next request.
  return conn_.parser_.body_done();
}

std::string ConnResponseWriter::WriteErrorText(int err) const {
  return fmt::format("write tcp {}->{}: write: {}", conn_.local_addr_, conn_.remote_addr_,
                     Error::FromErrno(err).message());
}

Status ConnResponseWriter::Failure() {
  // Later calls repeat the text of the recorded failure.
  return Error(error_text_.empty() ? std::string("http: connection has been closed") : error_text_);
}

void ConnResponseWriter::DrainBodyAtCommit() {
  // Clients that send their whole request before reading the answer would stall on a large
  // answer while their body is unread: read (a bounded amount of) it now.
  if (close_after_ || (req_.content_length && *req_.content_length == 0)) return;
  if (conn_.parser_.body_done() || conn_.body_closed_) return;
  bool discard = false;
  bool too_big = false;
  if (conn_.expect_continue_) {
    // Without a sent 100 the client may still hold its body back, and reading would wait for it.
    discard = conn_.continue_sent_;
  } else if (auto left = conn_.parser_.remaining(); left && *left >= kMaxPostHandlerRead) {
    // At 262144 known bytes or more nothing is read and the connection is given up. When
    // remaining() has no number, the body is read until Drain reports the limit.
    too_big = true;
  } else {
    discard = true;
  }
  if (discard) {
    switch (conn_.Drain(kMaxPostHandlerRead)) {
      case Connection::DrainOutcome::kDone:
        break;
      case Connection::DrainOutcome::kTooBig:
        too_big = true;
        break;
      case Connection::DrainOutcome::kError:
        close_after_ = true;
        break;
    }
    conn_.body_closed_ = true;
  }
  if (too_big) {
    close_after_ = true;
    conn_.body_closed_ = true;
  }
}

// Settles the framing and whether the connection survives, then appends the header block to out_
// without sending it. Callers check committed_ first, so this runs once per answer. The bytes in
// first_bytes serve as a sample for the type, and as the whole body when the handler is done; they
// are not written here.
void ConnResponseWriter::Commit(std::string_view first_bytes) {
  committed_ = true;
  const bool keep_alives = !conn_.core_.shutting_down.load();
  const std::string te = header_.Get("Transfer-Encoding");
  const bool has_te = !te.empty();
  const bool body_allowed = BodyAllowedForStatus(status_);

  // A handler that is done and wrote everything into the buffer gets an exact length, even 0.
  // HEAD with nothing written stays without one: the handler may simply have skipped the body.
  bool set_length = false;
  if (handler_done_ && !has_te && body_allowed && !header_.Has("Content-Length") &&
      (!is_head_ || !first_bytes.empty())) {
    content_length_ = static_cast<int64_t>(first_bytes.size());
    set_length = true;
  }
  bool has_length = content_length_ != -1;

  const std::string req_connection = req_.headers.Get("Connection");
  const bool wants10_keep_alive =
      req_.version_major == 1 && req_.version_minor == 0 && HasToken(req_connection, "keep-alive");
  const bool wants_close = HasToken(req_connection, "close");
  const std::string handler_connection = header_.Get("Connection");

  std::string_view set_connection;
  // An HTTP/1.0 client keeps the connection only if it asked to and can tell where the answer ends
  // without a close.
  if (wants10_keep_alive && (is_head_ || has_length || !body_allowed)) {
    if (!header_.Has("Connection")) set_connection = "keep-alive";
  } else if (!http11_ || wants_close) {
    close_after_ = true;
  }
  if (EqualFoldASCII(handler_connection, "close") || !keep_alives) close_after_ = true;
  // The client waited for "100 Continue" that never came: what follows on the wire is unknown.
  if (conn_.expect_continue_ && !conn_.body_eof_) close_after_ = true;
  // Its place matters: it does nothing once close_after_ is set, so the reasons to close come
  // first, and it can set the flag itself, so the Connection header is chosen later.
  DrainBodyAtCommit();

  std::string sniffed;
  bool drop_type = false;
  bool drop_length = false;
  if (body_allowed) {
    // Encoded content is not guessed at, since its bytes show the encoding and not the type
    // inside.
    if (header_.Get("Content-Encoding").empty() && !header_.Has("Content-Type") && !has_te &&
        !first_bytes.empty()) {
      sniffed = DetectContentType(first_bytes);
    }
  } else {
    drop_length = true;
    // A 304 loses its type along with its length; 204 and 101 lose only the length.
    drop_type = status_ == 304;
  }
  if (has_length && has_te && !EqualFoldASCII(te, "identity")) {
    Logf(
        "http: WriteHeader called with both Transfer-Encoding of \"{}\" and a Content-Length of {}",
        te, content_length_);
    // A body cannot be framed both ways, so the transfer coding wins. Resetting content_length_
    // also ends the length checks in Write, WriteFile and ShouldReuse.
    drop_length = true;
    has_length = false;
    content_length_ = -1;
  }

  if (is_head_ || !body_allowed) {
    // No body follows.
  } else if (has_length) {
    // Framed by the length.
  } else if (http11_) {
    if (has_te && EqualFoldASCII(te, "identity")) {
      // The body goes out raw with no length, so only closing the connection marks its end.
      close_after_ = true;
    } else {
      chunked_ = true;
    }
  } else {
    close_after_ = true;  // HTTP/1.0 without a length: the end of the connection ends the body
  }
  if (chunked_) drop_length = true;

  // When the connection will close, a handler's own Connection value such as "keep-alive" would
  // mislead the client and is replaced. A handler's "close" is kept, except during shutdown, when
  // it is replaced by the same word. A 101 keeps its header, which names the new protocol step.
  // HTTP/1.0 gets no header here, since closing is its default.
  const bool drop_connection =
      close_after_ && (!keep_alives || !HasToken(handler_connection, "close")) && status_ != 101;
  if (drop_connection) set_connection = http11_ ? "close" : "";

  AppendStatusLine(out_, http11_, status_);
  for (const auto& f : header_.fields()) {
    // The handler's Transfer-Encoding is not copied; the line below is written only when the body
    // really is chunked.
    if (!ValidFieldName(f.name) || EqualFoldASCII(f.name, "Transfer-Encoding")) continue;
    if (drop_length && EqualFoldASCII(f.name, "Content-Length")) continue;
    if (drop_type && EqualFoldASCII(f.name, "Content-Type")) continue;
    if (drop_connection && EqualFoldASCII(f.name, "Connection")) continue;
    AppendField(out_, f.name, f.value);
  }
  if (!header_.Has("Date")) AppendDate(out_);
  if (set_length) {
    char num[24];
    auto res = std::to_chars(num, num + sizeof num, content_length_);
    out_ += "Content-Length: ";
    out_.append(num, res.ptr);
    out_ += "\r\n";
  }
  if (!sniffed.empty()) AppendField(out_, "Content-Type", sniffed);
  if (!set_connection.empty()) AppendField(out_, "Connection", set_connection);
  if (chunked_) out_ += "Transfer-Encoding: chunked\r\n";
  out_ += "\r\n";
}

// Sends out_, pending_ and extra in that order with one gathered call, adding chunk framing where
// needed; slots not in use have length 0. With 3 bytes pending and 13 in extra, the size line is
// "10", hex for 16.
Status ConnResponseWriter::EmitBody(std::string_view extra, bool final_chunk, bool more) {
  const size_t body = pending_.size() + extra.size();
  if (body == 0 && out_.empty() && !final_chunk) return Ok();
  char chunk_head[24];
  size_t chunk_head_len = 0;
  static constexpr char kCrlf[] = "\r\n";
  static constexpr char kLastChunk[] = "0\r\n\r\n";
  // An empty chunk would end the body, so a flush without body bytes adds no framing.
  const bool framed = chunked_ && body > 0;
  if (framed) {
    auto res = std::to_chars(chunk_head, chunk_head + 20, static_cast<uint64_t>(body), 16);
    chunk_head_len = static_cast<size_t>(res.ptr - chunk_head);
    chunk_head[chunk_head_len++] = '\r';
    chunk_head[chunk_head_len++] = '\n';
  }
  iovec iov[6] = {
      {out_.data(), out_.size()},
      {chunk_head, chunk_head_len},
      {pending_.data(), pending_.size()},
      {const_cast<char*>(extra.data()), extra.size()},
      {const_cast<char*>(kCrlf), framed ? size_t{2} : size_t{0}},
      {const_cast<char*>(kLastChunk), final_chunk ? size_t{5} : size_t{0}},
  };
  int err = 0;
  bool ok = conn_.sock_.SendAll(iov, 6, more, err);
  // Cleared on failure as well: part of the data may be out already, so it must not be sent again.
  out_.clear();
  pending_.clear();
  if (!ok) {
    failed_ = true;
    close_after_ = true;
    error_text_ = WriteErrorText(err);
    conn_.Break();
    return Failure();
  }
  return Ok();
}

// Sends out_ alone. The pending body is set aside, so that EmitBody neither sends nor frames it,
// and put back whether or not the send succeeded.
Status ConnResponseWriter::SendOut(bool more) {
  std::string saved;
  saved.swap(pending_);
  Status s = EmitBody({}, false, more);
  pending_.swap(saved);
  return s;
}

}  // namespace vuzel::http
