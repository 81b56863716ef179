/*
 * Runs a real HttpServer on a loopback port and talks to it through a raw socket client, so
 * framing, refusals, time-outs and shutdown are checked as bytes on the wire. Start opens the
 * listener and runs Serve on its own thread; Client sends hand-written requests, and Read takes
 * one answer at a time from its buffer, leaving later bytes for the next call. Tests about timing
 * pass events from handler to test through promises. TearDown shuts the server down and joins the
 * thread, also after tests that did so themselves.
 */
#include "http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"

namespace vuzel::http {
namespace {

using namespace std::chrono_literals;

struct Response {
  // Set once the answer has been read to its end; every early return in Read leaves it false.
  bool ok = false;
  std::string status_line;
  std::vector<HeaderField> headers;
  std::string body;

  // The first field of that name wins, and a missing one reads as empty, so HasHeader is needed to
  // tell absent from empty.
  std::string Header(std::string_view name) const {
    for (const auto& h : headers) {
      if (EqualFoldASCII(h.name, name)) return h.value;
    }
    return "";
  }
  bool HasHeader(std::string_view name) const {
    for (const auto& h : headers) {
      if (EqualFoldASCII(h.name, name)) return true;
    }
    return false;
  }
};

// A raw TCP client: what it sends is exactly what the server sees.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is kept, not asserted, because the shutdown test expects one to fail.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { Close(); }
  bool connected() const { return connected_; }

  void Send(std::string_view data) {
    while (!data.empty()) {
      // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
      // connection into an error in place of SIGPIPE, which would end the test program.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Resetting fd_ lets the destructor run after an explicit Close without closing a descriptor
  // twice.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads one answer; a HEAD answer or a status without body has no body to read.
  Response Read(bool no_body = false) {
    Response r;
    size_t end = 0;
    if (!ReadUntil("\r\n\r\n", end)) return r;
    std::string head = buf_.substr(0, end);
    // Takes the head and its blank line out of the buffer; what follows may be the body or already
    // the next answer.
    buf_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    r.status_line = head.substr(0, line_end);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      // Skips the colon and the one space expected after it.
      r.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
      pos = e + 2;
    }
    // "HTTP/1.1 " takes 9 characters, so in "HTTP/1.1 204 No Content" the three digits start at
    // index 9.
    int status = std::atoi(r.status_line.substr(9, 3).c_str());
    if (no_body || status / 100 == 1 || status == 204 || status == 304) {
      r.ok = true;
      return r;
    }
    if (r.Header("Transfer-Encoding") == "chunked") {
      for (;;) {
        size_t eol = 0;
        if (!ReadUntil("\r\n", eol)) return r;
        // Chunk sizes are hexadecimal: a line of 3e8 announces 1000 bytes.
        size_t size = std::strtoul(buf_.substr(0, eol).c_str(), nullptr, 16);
        buf_.erase(0, eol + 2);
        if (size == 0) {
          // The empty line after the last chunk must be taken as well, or it would stand before
          // the next answer.
          if (!ReadUntil("\r\n", eol)) return r;
          buf_.erase(0, eol + 2);
          break;
        }
        // Two more than the size, for the line end behind the chunk's data.
        if (!Fill(size + 2)) return r;
        r.body += buf_.substr(0, size);
        buf_.erase(0, size + 2);
      }
    } else if (r.HasHeader("Content-Length")) {
      // Takes exactly the declared bytes, so a wrong length shows up as a broken next answer or a
      // time-out.
      size_t n = std::stoul(r.Header("Content-Length"));
      if (!Fill(n)) return r;
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else {
      // With neither a length nor chunks the body runs until the connection ends, as for /large
      // over HTTP/1.0.
      while (RecvSome(5000) > 0) {
      }
      r.body = std::move(buf_);
      // A moved-from string has unspecified content, so it is emptied before the next use.
      buf_.clear();
    }
    r.ok = true;
    return r;
  }

  // Reads raw bytes until `marker` appears; the bytes stay buffered.
  bool ReadUntil(std::string_view marker, size_t& pos) {
    for (;;) {
      // pos counts from the start of the buffer, and nothing is removed here; callers erase what
      // they have used.
      pos = buf_.find(marker);
      if (pos != std::string::npos) return true;
      if (RecvSome(5000) <= 0) return false;
    }
  }
  std::string TakeBuffered(size_t n) {
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

  // True when the server closes the connection (without sending more) within the time.
  bool WaitClosed(int timeout_ms = 5000) { return buf_.empty() && RecvSome(timeout_ms) == 0; }

 private:
  bool Fill(size_t n) {
    while (buf_.size() < n) {
      if (RecvSome(5000) <= 0) return false;
    }
    return true;
  }
  // >0 bytes read, 0 end of input, -1 time-out or error.
  ssize_t RecvSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    // A reset counts as closed: the kernel sends one instead of a normal end when the server
    // closes with input still unread.
    if (n < 0) return errno == ECONNRESET ? 0 : -1;
    buf_.append(tmp, static_cast<size_t>(n));
    return n;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which port() reports after Listen. An address in the
  // given options is overwritten.
  void Start(HandlerFunc handler, ServerOptions options = {}) {
    options.address = "127.0.0.1:0";
    server_ = std::make_unique<HttpServer>(options, std::move(handler));
    Status s = server_->Listen();
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Listen has already returned, so a client can connect even before this thread reaches Serve.
    serve_thread_ = std::thread([this] { serve_result_ = server_->Serve(); });
  }
  void TearDown() override {
    // The order matters: Shutdown makes Serve return, the join waits for that, and only then may
    // the server object go, since the thread still uses it.
    if (server_) (void)server_->Shutdown(std::chrono::steady_clock::now() + 2s);
    if (serve_thread_.joinable()) serve_thread_.join();
    server_.reset();
  }
  // Tests must call this before reading serve_result_, which the serving thread writes when Serve
  // returns.
  void JoinServe() {
    if (serve_thread_.joinable()) serve_thread_.join();
  }
  int port() const { return server_->port(); }

  std::unique_ptr<HttpServer> server_;
  std::thread serve_thread_;
  Status serve_result_;
};

// Answers by path: the engine's framing decisions are visible in what each one writes.
void FramingHandler(ResponseWriter& w, Request& r, const std::string& file) {
  if (r.path == "/small") {
    (void)w.Write("hello");
  } else if (r.path == "/large") {
    for (int i = 0; i < 10; ++i) (void)w.Write(std::string(1000, static_cast<char>('a' + i)));
  } else if (r.path == "/flush") {
    (void)w.Write("a");
    (void)w.Flush();
    (void)w.Write("b");
  } else if (r.path == "/nocontent") {
    w.WriteHeader(204);
  } else if (r.path == "/file" || r.path == "/file-chunked") {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int64_t size = static_cast<int64_t>(std::filesystem::file_size(file));
    if (r.path == "/file") w.Header().Set("Content-Length", std::to_string(size));
    // The empty write that follows must not go out as a zero-size chunk, which would end the
    // chunked body before the file's bytes.
    w.Header().Set("Content-Type", "application/octet-stream");
    (void)w.Write("");
    (void)w.WriteFile(fd, 0, size);
    ::close(fd);
  } else if (r.path == "/close") {
    w.Header().Set("Connection", "close");
    (void)w.Write("bye");
  } else if (r.path == "/fields") {
    (void)w.Write(r.method + " " + r.path + " " + r.raw_query + " " + r.host + " " +
                  std::to_string(r.version_major) + "." + std::to_string(r.version_minor) + " " +
                  r.headers.Get("X-Test") + " " +
                  (r.remote_addr.rfind("127.0.0.1:", 0) == 0 ? "local" : r.remote_addr));
  }
}

TEST_F(HttpServerTest, FramingOfAnswers) {
  std::string file = ::testing::TempDir() + "/vuzel_http_file_" + std::to_string(::getpid());
  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>('0' + i % 10);
  std::ofstream(file, std::ios::binary) << content;
  // file is captured by copy because the server keeps the handler until TearDown, when this
  // function's locals are gone.
  Start([file](ResponseWriter& w, Request& r) { FramingHandler(w, r, file); });

  // Has to match what /large writes: ten blocks of 1000 letters, a to j.
  const std::string large = [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += std::string(1000, static_cast<char>('a' + i));
    return s;
  }();
  // Short answers get a Content-Length, while /large is chunked, or for HTTP/1.0 ended by closing.
  // /flush is chunked too, since its head went out before its length was known. HEAD gives the
  // length where it is known without a body: 5 for /small, nothing for /large. A full URL in the
  // request line overrides Host, so /fields reports other.example; its empty query and header
  // leave double spaces, making 37 bytes.
  struct Case {
    std::string request;
    // Tells Read not to wait for a body, although Content-Length may announce one.
    bool head;
    std::string status_line;
    std::string body;
    std::string content_length;  // "" = absent
    bool chunked;
    std::string connection;
    bool closes;
  } cases[] = {
      {"GET /small HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", "hello", "5", false, "",
       false},
      {"GET /large HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", large, "", true, "",
       false},
      {"HEAD /small HTTP/1.1\r\nHost: x\r\n\r\n", true, "HTTP/1.1 200 OK", "", "5", false, "",
       false},
      {"HEAD /large HTTP/1.1\r\nHost: x\r\n\r\n", true, "HTTP/1.1 200 OK", "", "", false, "",
       false},
      {"GET /large HTTP/1.0\r\n\r\n", false, "HTTP/1.0 200 OK", large, "", false, "", true},
      {"GET /small HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "HTTP/1.0 200 OK", "hello",
       "5", false, "keep-alive", false},
      {"GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "HTTP/1.1 200 OK",
       "hello", "5", false, "close", true},
      {"GET /flush HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", "ab", "", true, "",
       false},
      {"GET /nocontent HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 204 No Content", "", "",
       false, "", false},
      {"GET /file HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", content, "100000", false,
       "", false},
      {"GET /file-chunked HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", content, "", true,
       "", false},
      {"HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n", true, "HTTP/1.1 200 OK", "", "100000", false, "",
       false},
      {"GET /close HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", "bye", "3", false,
       "close", true},
      {"GET /fields?a=1 HTTP/1.1\r\nHost: example.org:1\r\nX-Test: yes\r\n\r\n", false,
       "HTTP/1.1 200 OK", "GET /fields a=1 example.org:1 1.1 yes local", "43", false, "", false},
      {"GET http://other.example/fields HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK",
       "GET /fields  other.example 1.1  local", "37", false, "", false},
  };
  for (const auto& c : cases) {
    Client client(port());
    client.Send(c.request);
    Response r = client.Read(c.head);
    ASSERT_TRUE(r.ok) << c.request;
    EXPECT_EQ(r.status_line, c.status_line) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
    EXPECT_EQ(r.Header("Content-Length"), c.content_length) << c.request;
    EXPECT_EQ(r.Header("Transfer-Encoding") == "chunked", c.chunked) << c.request;
    EXPECT_EQ(r.Header("Connection"), c.connection) << c.request;
    EXPECT_TRUE(r.HasHeader("Date")) << c.request;
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed()) << c.request;
    } else {
      // The connection is still in step: a second request gets its own answer.
      client.Send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
      Response again = client.Read();
      EXPECT_EQ(again.body, "hello") << c.request;
    }
  }
  std::filesystem::remove(file);
}

TEST_F(HttpServerTest, SniffsTheTypeOfUntypedAnswers) {
  Start([](ResponseWriter& w, Request& r) {
    if (r.path == "/html") (void)w.Write("<!DOCTYPE html><p>x</p>");
    if (r.path == "/typed") {
      // The lower-case name must still count as a type, or the sniffed text/html would take its
      // place.
      w.Header().Set("content-type", "image/png");
      (void)w.Write("<html>");
    }
  });
  Client client(port());
  // Both requests go in one send; Read takes the answers apart in order.
  client.Send("GET /html HTTP/1.1\r\nHost: x\r\n\r\nGET /typed HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.Read().Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(client.Read().Header("Content-Type"), "image/png");
}

TEST_F(HttpServerTest, RefusesMalformedRequests) {
  // Atomic because the handler would run on a server thread.
  std::atomic<int> handled{0};
  Start([&](ResponseWriter& w, Request&) {
    ++handled;
    (void)w.Write("x");
  });
  struct Case {
    std::string request;
    std::string status_line;
    std::string body;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "Unsupported transfer encoding"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request: missing required Host header",
       "400 Bad Request: missing required Host header"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       "HTTP/1.1 400 Bad Request: too many Host headers", "400 Bad Request: too many Host headers"},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", "HTTP/1.1 400 Bad Request: malformed Host header",
       "400 Bad Request: malformed Host header"},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET relative HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version",
       "505 HTTP Version Not Supported: unsupported protocol version"},
      {"GET / HTTP/1.1\r\nHost: x\r\nBad Header: 1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      // Lengths past int64_t cannot be a real body.
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9223372036854775808\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551615\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: x\r\nExpect: magic\r\n\r\n", "HTTP/1.1 417 Expectation Failed", ""},
  };
  for (const auto& c : cases) {
    Client client(port());
    client.Send(c.request);
    Response r = client.Read();
    ASSERT_TRUE(r.ok) << c.request;
    EXPECT_EQ(r.status_line, c.status_line) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
    // After a refusal the engine does not look for another request in the stream, so the
    // connection has to close.
    EXPECT_EQ(r.Header("Connection"), "close") << c.request;
    EXPECT_TRUE(client.WaitClosed()) << c.request;
  }
  // Refusals come from the engine: not one of these requests may reach the handler.
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(HttpServerTest, HeaderOverTheLimitIs431) {
  Start([](ResponseWriter& w, Request&) { (void)w.Write("x"); });
  Client client(port());
  client.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n");
  Response r = client.Read();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "431 Request Header Fields Too Large");
  EXPECT_TRUE(client.WaitClosed());

  // Another connection is not disturbed, and a header of exactly the limit passes.
  Client other(port());
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: ";
  // The limit of 1 << 20 is 1,048,576 bytes with the final blank line included: 32 bytes of head,
  // 1,048,540 of filler and 4 of line ends.
  other.Send(head + std::string((1 << 20) - head.size() - 4, 'b') + "\r\n\r\n");
  EXPECT_EQ(other.Read().status_line, "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, HeaderAndIdleTimeOutsCloseTheConnection) {
  ServerOptions options;
  // Both limits are far below the 5 seconds WaitClosed allows. One client never finishes its
  // header, the other falls silent after a complete answer, so each runs into its own limit.
  options.read_header_timeout = 1s;
  options.idle_timeout = 1s;
  Start([](ResponseWriter& w, Request&) { (void)w.Write("x"); }, options);

  Client partial(port());
  partial.Send("GET / HTTP/1.1\r\nHost:");
  Client idle(port());
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.Read().body, "x");
  EXPECT_TRUE(partial.WaitClosed());
  EXPECT_TRUE(idle.WaitClosed());
}

TEST_F(HttpServerTest, RequestBodiesAreStreamedAndLeftoversDrained) {
  Start([](ResponseWriter& w, Request& r) {
    if (r.path == "/echo") {
      auto body = r.ReadAllBody(1 << 20);
      (void)w.Write(body.ok() ? "body:" + *body : "error:" + body.error().message());
    } else {
      (void)w.Write("ignored");
    }
  });
  Client client(port());
  // The size line's extension and the trailer must be skipped: the handler gets just 5 + 6 bytes,
  // hello and then world with its leading space.
  client.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: t\r\n\r\n");
  EXPECT_EQ(client.Read().body, "body:hello world");
  // The handler leaves these 10 bytes unread. Without draining, the server would take 0123456789
  // for the start of the next request line, and the /echo after it would fail.
  client.Send("POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
  EXPECT_EQ(client.Read().body, "ignored");
  client.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(client.Read().body, "body:abc");

  // Too much unread body to drain: the answer closes the connection.
  Client big(port());
  // Only 3 of the 1,000,000 bytes are sent, so the answer must not wait for the rest.
  big.Send("POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nabc");
  Response r = big.Read();
  EXPECT_EQ(r.body, "ignored");
  EXPECT_EQ(r.Header("Connection"), "close");
}

TEST_F(HttpServerTest, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Start([](ResponseWriter& w, Request& r) {
    if (r.path == "/echo") {
      auto body = r.ReadAllBody(100);
      (void)w.Write(body.ok() ? *body : body.error().message());
    } else {
      WriteText(w, 403, "no");
    }
  });
  Client client(port());
  client.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  size_t end = 0;
  // Read raw so that the interim answer is compared whole; the body is sent only after it has
  // arrived.
  ASSERT_TRUE(client.ReadUntil("\r\n\r\n", end));
  EXPECT_EQ(client.TakeBuffered(end + 4), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("hello");
  Response r = client.Read();
  EXPECT_EQ(r.body, "hello");
  // The body was read in full, so the connection may stay open.
  EXPECT_EQ(r.Header("Connection"), "");

  // Refused without reading: no 100, and the connection closes since the body's fate is unknown.
  Client refused(port());
  refused.Send(
      "POST /deny HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  Response denied = refused.Read();
  EXPECT_EQ(denied.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(denied.Header("Connection"), "close");
}

TEST_F(HttpServerTest, ClientDisconnectCancelsTheContextAndFailsWrites) {
  std::promise<void> started;
  std::promise<std::pair<bool, bool>> outcome;
  Start([&](ResponseWriter& w, Request& r) {
    ContextPtr ctx = r.Context();
    // Signals that the handler runs, so the client does not close before the request has been
    // taken up.
    started.set_value();
    bool cancelled = ctx->WaitFor(5s);
    bool write_failed = false;
    // Writes to a lost connection can succeed at first, since the kernel buffers them. Up to 200
    // blocks of 64 KiB, about 13 MB, are tried until one fails.
    std::string block(64 * 1024, 'x');
    for (int i = 0; i < 200 && !write_failed; ++i) write_failed = !w.Write(block).ok();
    outcome.set_value({cancelled, write_failed});
  });
  Client client(port());
  client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
  client.Close();
  auto result = outcome.get_future();
  // Longer than the 5 seconds the handler may spend waiting, to leave time for its writes.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  auto [cancelled, write_failed] = result.get();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(write_failed);
}

TEST_F(HttpServerTest, PipelinedRequestDoesNotCancelTheRunningOne) {
  std::atomic<int> cancelled_early{0};
  Start([&](ResponseWriter& w, Request& r) {
    ContextPtr ctx = r.Context();
    // WaitFor is meant to run out here: true would mean that the second request's bytes, already
    // waiting on the socket, were taken for a disconnect.
    if (r.path == "/first" && ctx->WaitFor(200ms)) ++cancelled_early;
    (void)w.Write(r.path);
  });
  Client client(port());
  client.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.Read().body, "/first");
  EXPECT_EQ(client.Read().body, "/second");
  EXPECT_EQ(cancelled_early.load(), 0);
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAndLetsRunningRequestsFinish) {
  std::promise<void> started;
  Start([&](ResponseWriter& w, Request& r) {
    if (r.path == "/slow") {
      started.set_value();
      // Keeps the request running while Shutdown starts, well within its 5 seconds.
      std::this_thread::sleep_for(300ms);
      (void)w.Write("done");
    } else {
      (void)w.Write("fast");
    }
  });
  Client idle(port());
  idle.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.Read().body, "fast");
  Client fresh(port());  // connected, nothing sent yet
  Client slow(port());
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);

  // Shutdown waits for the slow request, so it runs on another thread while this one watches the
  // connections.
  auto shutdown = std::async(
      std::launch::async, [&] { return server_->Shutdown(std::chrono::steady_clock::now() + 5s); });
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(fresh.WaitClosed());
  Response r = slow.Read();
  EXPECT_EQ(r.body, "done");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(slow.WaitClosed());
  Status s = shutdown.get();
  EXPECT_TRUE(s.ok()) << s.error().message();
  JoinServe();
  EXPECT_TRUE(serve_result_.ok());
  // The listening socket is gone, so a new connect must be refused.
  Client after(port());
  EXPECT_FALSE(after.connected());
}

TEST_F(HttpServerTest, ShutdownDeadlineCancelsRunningRequests) {
  std::promise<void> started;
  std::promise<bool> cancelled;
  Start([&](ResponseWriter& w, Request& r) {
    ContextPtr ctx = r.Context();
    started.set_value();
    // 10 seconds lie far beyond the 200 ms given to Shutdown, so a true result comes from the
    // cancelling at the deadline, not from the wait running out.
    cancelled.set_value(ctx->WaitFor(10s));
    (void)w.Write("late");
  });
  Client client(port());
  client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
  Status s = server_->Shutdown(std::chrono::steady_clock::now() + 200ms);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "context deadline exceeded");
  auto result = cancelled.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(HttpServerTest, ListenErrorsReadLikeTheStandardLibrary) {
  // This server keeps its port busy so that the first case has an address in use.
  Start([](ResponseWriter&, Request&) {});
  const std::string taken = "127.0.0.1:" + std::to_string(port());
  struct Case {
    std::string address, want;
  } cases[] = {
      {taken, "listen tcp " + taken + ": bind: address already in use"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"[::1:80", "listen tcp: address [::1:80: missing ']' in address"},
  };
  for (const auto& c : cases) {
    ServerOptions options;
    options.address = c.address;
    HttpServer other(options, [](ResponseWriter&, Request&) {});
    // Serve is not called on these servers; Listen itself must return the error, whether the
    // address cannot be parsed or cannot be bound.
    Status s = other.Listen();
    ASSERT_FALSE(s.ok()) << c.address;
    EXPECT_EQ(s.error().message(), c.want);
  }
}

}  // namespace
}  // namespace vuzel::http
