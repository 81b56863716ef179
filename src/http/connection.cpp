/*
 * Serves one socket in a loop: read a header, run the handler, then go on or close. Received bytes
 * sit in rbuf_ between rpos_ and rend_, and header and body parsing both consume from there, so
 * what lies past one request stays for the next. The body is read only on demand, through
 * ReadBody, which works with the response writer by way of writer_, set only while ServeOne runs.
 * Context state has its own mutex, because Abort can come while Run is busy.
 */
#include "http/connection.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/log.h"
#include "base/strings.h"
#include "http/conn_response.h"

namespace vuzel::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kInitialBuffer = 16 * 1024;
// While reading a body the buffer must hold one chunk-size line; longer lines are refused.
constexpr size_t kMaxBodyBuffer = 64 * 1024;
// Buffers grown by a large header are given back between requests.
constexpr size_t kKeepBuffer = 64 * 1024;
// How long a refused or abandoned request's remaining input is read before the close, so that
// the client gets the answer instead of a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr size_t kOptionsBodyLimit = 4 << 10;

// Rounds up, so 0.2 ms left gives 1; zero therefore means that the deadline has been reached,
// which ReadHeader and LingerAndClose test for.
int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The text goes on the status line and, for all but one error, is also the body, so it must stay a
// single line.
std::string_view RefusalStatus(RequestError error) {
  switch (error) {
    case RequestError::kHeaderTooLarge:
      return "431 Request Header Fields Too Large";
    case RequestError::kUnsupportedTE:
      return "501 Not Implemented";
    case RequestError::kVersion:
      return "505 HTTP Version Not Supported: unsupported protocol version";
    case RequestError::kMissingHost:
      return "400 Bad Request: missing required Host header";
    case RequestError::kTooManyHosts:
      return "400 Bad Request: too many Host headers";
    case RequestError::kMalformedHost:
      return "400 Bad Request: malformed Host header";
    case RequestError::kNone:
    case RequestError::kBadRequest:
      break;
  }
  return "400 Bad Request";
}

}  // namespace

// Holds a plain pointer back to the connection, which owns this object through body_.
class Connection::Body : public BodyReader {
 public:
  explicit Body(Connection* conn) : conn_(conn) {}
  Result<size_t> Read(char* buf, size_t n) override { return conn_->ReadBody(buf, n); }

 private:
  Connection* conn_;
};

Connection::Connection(ServerCore& core, int fd, std::string remote_addr, std::string local_addr)
    : core_(core),
      sock_(fd),
      remote_addr_(std::move(remote_addr)),
      local_addr_(std::move(local_addr)),
      rbuf_(std::make_unique<char[]>(kInitialBuffer)),
      rcap_(kInitialBuffer),
      body_(std::make_unique<Body>(this)) {}

// Defined here because destroying body_ needs the complete Body type, which the header only
// declares.
Connection::~Connection() = default;

void Connection::Run() {
  const auto started = Clock::now();
  const auto header_timeout = core_.options.read_header_timeout;
  const auto idle_timeout = core_.options.idle_timeout;
  bool first = true;
  for (;;) {
    // Bytes left over from the previous read skip this wait, so a pipelined request starts at
    // once.
    if (rpos_ == rend_) {
      rpos_ = rend_ = 0;
      // The first request's header time-out runs from the connection's start; later requests get
      // the idle time-out until their first byte.
      int timeout_ms = -1;
      if (first && header_timeout.count() > 0) {
        timeout_ms = MillisUntil(started + header_timeout);
      } else if (!first && idle_timeout.count() > 0) {
        timeout_ms = MillisUntil(Clock::now() + idle_timeout);
      }
      if (sock_.WaitReadable(timeout_ms, core_.wake_fd) != Socket::Ready::kReadable) return;
    }
    std::optional<Clock::time_point> deadline;
    // With a 10 s limit, a first request whose first byte comes after 4 s has 6 s left for its
    // header; a later request gets the full 10 s from here.
    if (header_timeout.count() > 0) deadline = (first ? started : Clock::now()) + header_timeout;

    Request req;
    req.remote_addr = remote_addr_;
    parser_.Start(&req, core_.header_limit);
    switch (ReadHeader(deadline.value_or(Clock::time_point::max()))) {
      case HeaderOutcome::kOk:
        break;
      case HeaderOutcome::kClosed:
        return;
      case HeaderOutcome::kRefused:
        WriteRefusal(parser_.error());
        LingerAndClose();
        return;
    }
    if (!ParseRequestTarget(req)) {
      WriteRefusal(RequestError::kBadRequest);
      LingerAndClose();
      return;
    }
    if (!ServeOne(req)) {
      if (!parser_.body_done()) LingerAndClose();
      return;
    }
    first = false;
    // Checked after the answer, so the running request is completed but one already buffered
    // behind it is not served.
    if (core_.shutting_down.load()) return;
    // The second condition keeps the copy within the small buffer: with 3 KiB unread in a 128 KiB
    // buffer, those 3 KiB move to the front of a new 16 KiB one.
    if (rcap_ > kKeepBuffer && rend_ - rpos_ <= kInitialBuffer) {
      auto small = std::make_unique<char[]>(kInitialBuffer);
      std::memcpy(small.get(), rbuf_.get() + rpos_, rend_ - rpos_);
      rend_ -= rpos_;
      rpos_ = 0;
      rbuf_ = std::move(small);
      rcap_ = kInitialBuffer;
    }
  }
}

// Parses before receiving, since the buffer may already hold a whole header. Bytes the parser does
// not consume stay and are offered again together with the new ones.
Connection::HeaderOutcome Connection::ReadHeader(Clock::time_point deadline) {
  for (;;) {
    if (rpos_ < rend_) {
      size_t consumed = 0;
      ParseStep step =
          parser_.ParseHeader(std::string_view(rbuf_.get() + rpos_, rend_ - rpos_), consumed);
      rpos_ += consumed;
      if (step == ParseStep::kDone) return HeaderOutcome::kOk;
      if (step == ParseStep::kError) return HeaderOutcome::kRefused;
    }
    // The extra byte lets the parser be offered more than the limit; otherwise a buffer filled
    // exactly to the limit would end in kClosed, without an answer.
    MakeRoom(core_.header_limit + 1);
    if (rend_ == rcap_) return HeaderOutcome::kClosed;
    int timeout_ms = deadline == Clock::time_point::max() ? -1 : MillisUntil(deadline);
    // A header that does not complete in time ends the connection without an answer.
    if (timeout_ms == 0) return HeaderOutcome::kClosed;
    if (sock_.WaitReadable(timeout_ms, -1) != Socket::Ready::kReadable) {
      return HeaderOutcome::kClosed;
    }
    ssize_t n = sock_.Recv(rbuf_.get() + rend_, rcap_ - rend_);
    if (n <= 0) return HeaderOutcome::kClosed;
    rend_ += static_cast<size_t>(n);
  }
}

// Tries the cheapest way first: reset an empty buffer, use free space at the end, move the unread
// bytes down, and only then grow. It may leave the buffer full, so callers compare rend_ with
// rcap_ afterwards. Views into the buffer do not survive a call.
void Connection::MakeRoom(size_t max_capacity) {
  if (rpos_ == rend_) {
    rpos_ = rend_ = 0;
    return;
  }
  if (rend_ < rcap_) return;
  if (rpos_ > 0) {
    std::memmove(rbuf_.get(), rbuf_.get() + rpos_, rend_ - rpos_);
    rend_ -= rpos_;
    rpos_ = 0;
    return;
  }
  if (rcap_ >= max_capacity) return;
  // Doubles up to the cap: with a maximum of 20001, 16384 grows to 20001 and not to 32768.
  size_t cap = std::min(std::max(rcap_ * 2, kInitialBuffer), max_capacity);
  auto bigger = std::make_unique<char[]>(cap);
  std::memcpy(bigger.get(), rbuf_.get(), rend_);
  rbuf_ = std::move(bigger);
  rcap_ = cap;
}

bool Connection::FillBuffer() {
  MakeRoom(kMaxBodyBuffer);
  // A receive into zero bytes of space would return 0 and look like the end of input.
  if (rend_ == rcap_) return false;
  ssize_t n = sock_.Recv(rbuf_.get() + rend_, rcap_ - rend_);
  if (n <= 0) return false;
  rend_ += static_cast<size_t>(n);
  return true;
}

// Returns whether another request may be read. The body state is reset first, or an earlier
// request's error would fail this one's reads.
bool Connection::ServeOne(Request& req) {
  expect_continue_ = false;
  continue_sent_ = false;
  body_closed_ = false;
  body_eof_ = false;
  body_error_.reset();

  const bool http11 = req.version_major > 1 || (req.version_major == 1 && req.version_minor >= 1);
  // A missing Content-Length counts as a possible body, since it may be chunked; only an explicit
  // 0 rules one out.
  const bool has_body = !(req.content_length && *req.content_length == 0);
  const std::string expect = req.headers.Get("Expect");
  bool expectation_failed = false;
  if (!expect.empty()) {
    if (http11 && has_body && EqualFoldASCII(expect, "100-continue")) {
      expect_continue_ = true;
    } else {
      expectation_failed = true;
    }
  }

  ConnResponseWriter w(*this, req);
  // Points at a local object, so it must be cleared before every return.
  writer_ = &w;
  if (expectation_failed) {
    w.Header().Set("Connection", "close");
    w.WriteHeader(417);
    w.Finish();
    writer_ = nullptr;
    return false;
  }

  // The request refers to this connection's body reader without owning it.
  req.SetBody(std::shared_ptr<BodyReader>(std::shared_ptr<BodyReader>(), body_.get()));
  // The context is made on first use, so a handler that never asks for it costs no watch.
  req.SetContextProvider([this] { return MakeRequestContext(); });
  bool threw = false;
  try {
    if (req.method == "OPTIONS" && req.target == "*") {
      w.Header().Set("Content-Length", "0");
      if (has_body && !req.ReadAllBody(kOptionsBodyLimit).ok()) w.CloseAfterReply();
    } else {
      core_.handler(w, req);
    }
  } catch (const std::exception& e) {
    Logf("http: panic serving {}: {}", remote_addr_, e.what());
    threw = true;
  } catch (...) {
    Logf("http: panic serving {}: unknown exception", remote_addr_);
    threw = true;
  }
  // After an exception the answer is not finished, so a partial one does not get a proper ending,
  // and the connection is not reused.
  if (!threw) w.Finish();
  writer_ = nullptr;
  // Comes after Finish, so that a socket failure while the rest is sent can still cancel the
  // context.
  EndRequestContext();
  return !threw && w.ShouldReuse();
}

// Returns 0 at the end of the body or when n is 0. Errors are kept in body_error_ and repeated on
// later calls, because the position in the body is lost after one.
Result<size_t> Connection::ReadBody(char* buf, size_t n) {
  if (body_closed_) return Error("http: invalid Read on closed Body");
  if (body_error_) return *body_error_;
  if (parser_.body_done()) {
    body_eof_ = true;
    return size_t{0};
  }
  if (n == 0) return size_t{0};
  // The client waits for this before it sends the body; once the answer has begun it is too late.
  if (expect_continue_ && !continue_sent_ && (writer_ == nullptr || !writer_->committed())) {
    Status s = SendContinue();
    if (!s.ok()) {
      body_error_ = s.error();
      return s.error();
    }
  }
  for (;;) {
    if (rpos_ < rend_) {
      size_t consumed = 0;
      size_t produced = 0;
      ParseStep step = parser_.ParseBody(std::string_view(rbuf_.get() + rpos_, rend_ - rpos_),
                                         consumed, buf, n, produced);
      rpos_ += consumed;
      if (step == ParseStep::kError) {
        body_error_ = Error("http: malformed request body");
        // Without valid framing the start of a next request cannot be found.
        if (writer_ != nullptr) writer_->CloseAfterReply();
        return *body_error_;
      }
      if (step == ParseStep::kDone) body_eof_ = true;
      // Input may be consumed without yielding data, such as a chunk-size line; the loop then goes
      // on, since returning 0 would mean the end.
      if (produced > 0 || step == ParseStep::kDone) return produced;
    }
    if (!FillBuffer()) {
      body_error_ = Error("unexpected EOF");
      if (writer_ != nullptr) writer_->CloseAfterReply();
      Break();
      return *body_error_;
    }
  }
}

// The limit is tested before each read, so up to 16384 bytes more may be taken: with a limit of
// 20000, a body of exactly 20000 gives kDone.
Connection::DrainOutcome Connection::Drain(size_t limit) {
  char scratch[16384];
  size_t total = 0;
  while (!parser_.body_done()) {
    if (total > limit) return DrainOutcome::kTooBig;
    auto n = ReadBody(scratch, sizeof scratch);
    if (!n.ok()) return DrainOutcome::kError;
    if (*n == 0) break;
    total += *n;
  }
  return DrainOutcome::kDone;
}

Status Connection::SendContinue() {
  static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  // Set before sending, so a failed attempt is not repeated.
  continue_sent_ = true;
  iovec iov{const_cast<char*>(kContinue), sizeof kContinue - 1};
  int err = 0;
  if (!sock_.SendAll(&iov, 1, false, err)) {
    Break();
    return Error::FromErrno(err);
  }
  return Ok();
}

// Sends no Content-Length: the body ends where LingerAndClose shuts down the writing side, so that
// call must follow.
void Connection::WriteRefusal(RequestError error) {
  std::string_view status = RefusalStatus(error);
  std::string msg = "HTTP/1.1 ";
  msg += status;
  msg += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  // The body repeats the status, except for the transfer-encoding refusal, which names its cause.
  msg += error == RequestError::kUnsupportedTE ? std::string_view("Unsupported transfer encoding")
                                               : status;
  iovec iov{msg.data(), msg.size()};
  int err = 0;
  (void)sock_.SendAll(&iov, 1, false, err);
}

void Connection::LingerAndClose() {
  sock_.ShutdownWrite();
  // One deadline covers the whole loop, so a client that keeps sending cannot extend it.
  const auto deadline = Clock::now() + kLinger;
  char buf[4096];
  for (;;) {
    int timeout_ms = MillisUntil(deadline);
    if (timeout_ms == 0) return;
    if (sock_.WaitReadable(timeout_ms, -1) != Socket::Ready::kReadable) return;
    if (sock_.Recv(buf, sizeof buf) <= 0) return;
  }
}

ContextPtr Connection::MakeRequestContext() {
  std::lock_guard lock(ctx_mu_);
  if (ctx_) return ctx_;
  ctx_ = Context::WithCancel(nullptr);
  // Break or Abort may have run before a context existed and had nothing to cancel, so a late one
  // starts out cancelled.
  if (broken_ || aborted_) {
    ctx_->Cancel();
  } else {
    watch_id_ = core_.watcher.Watch(sock_.fd(), ctx_);
  }
  return ctx_;
}

void Connection::EndRequestContext() {
  ContextPtr ctx;
  uint64_t id = 0;
  {
    std::lock_guard lock(ctx_mu_);
    ctx = std::move(ctx_);
    ctx_.reset();
    id = watch_id_;
    watch_id_ = 0;
  }
  // Removes the descriptor from epoll, or adding it again for the next request would fail. An id
  // of 0 means that nothing was watched.
  core_.watcher.Unwatch(id, sock_.fd());
  // Work the handler left behind with this context learns that the request is over.
  if (ctx) ctx->Cancel();
}

// Cancels after releasing the lock, since a callback that came back to ctx_mu_ would deadlock; the
// local copy keeps the context alive meanwhile.
void Connection::Break() {
  ContextPtr ctx;
  {
    std::lock_guard lock(ctx_mu_);
    broken_ = true;
    ctx = ctx_;
  }
  if (ctx) ctx->Cancel();
}

void Connection::Abort() {
  // The socket goes first: whatever the handler writes once it sees the cancellation is dropped.
  sock_.ShutdownBoth();
  ContextPtr ctx;
  {
    std::lock_guard lock(ctx_mu_);
    // Flag and pointer are handled under one lock, so either the context is seen here or
    // MakeRequestContext sees the flag.
    aborted_ = true;
    ctx = ctx_;
  }
  if (ctx) ctx->Cancel();
}

}  // namespace vuzel::http
