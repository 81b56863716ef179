/*
 * Runs HttpClient against a local TestHttpServer to pin down which outcomes are results and which
 * are errors. Any answer with a status counts as a result; oversized bodies, refused callbacks,
 * transport failures, timeouts and cancellation are errors. Get and Fetch collect the body up to a
 * limit, while Do hands the head and then the body pieces to callbacks. Tests register a path on
 * the server before they request it.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/test_http_server.h"

namespace vuzel {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  TestHttpServer server_;
  HttpClient client_{HttpClientOptions{.timeout = 5s}};
};

TEST_F(HttpClientTest, FetchKeepsStatusHeadersAndBody) {
  server_.Set("/ok", {.body = "hello"});
  server_.Set("/gone", {.status = 404, .body = "nope"});
  // The client follows the redirect, so the caller sees the 200 and body of /ok and not the 302.
  server_.Set("/moved", {.status = 302, .location = "/ok"});
  server_.Set("/echo", {.echo = true});
  struct Case {
    HttpRequest request;
    int status;
    std::string body;
  } cases[] = {
      {{.url = server_.url("/ok")}, 200, "hello"},
      {{.url = server_.url("/gone")}, 404, "nope"},  // a status is an answer, not a failure
      {{.url = server_.url("/moved")}, 200, "hello"},
      {{.method = "POST", .url = server_.url("/echo"), .body = R"({"a":1})"},
       200,
       R"(POST {"a":1})"},
      {{.method = "PUT", .url = server_.url("/echo"), .body = "x"}, 200, "PUT x"},
  };
  for (const auto& c : cases) {
    auto r = client_.Fetch(c.request, 1024);
    ASSERT_TRUE(r.ok()) << c.request.url << ": " << r.error().message();
    EXPECT_EQ(r->head.status, c.status) << c.request.url;
    EXPECT_EQ(r->body, c.body) << c.request.url;
    EXPECT_EQ(r->head.Header("content-type"), "application/octet-stream");
  }
}

TEST_F(HttpClientTest, BodyOverTheLimitFails) {
  server_.Set("/big", {.body = std::string(2000, 'x')});
  // Going over the limit fails the request instead of returning the first 1000 bytes. The message
  // stands alone, without the method and URL that transport failures carry.
  auto r = client_.Get(server_.url("/big"), 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "response body exceeds 1000 bytes");
}

TEST_F(HttpClientTest, StreamsTheBodyAfterTheHead) {
  const std::string body(300000, 'b');
  server_.Set("/stream", {.body = body, .pause = 50ms});
  int status_seen = 0;
  std::string got;
  bool started = false;
  auto head = client_.Do(
      {.url = server_.url("/stream")},
      [&](const HttpResponseHead& h) {
        // Nothing may have been delivered yet: a caller can decide by the head before it takes any
        // body.
        EXPECT_TRUE(got.empty());
        status_seen = h.status;
        return Ok();
      },
      [&](std::string_view piece) {
        got.append(piece);
        return Ok();
      },
      nullptr, &started);
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(status_seen, 200);
  EXPECT_EQ(got, body);
  EXPECT_TRUE(started);
}

TEST_F(HttpClientTest, CallbackErrorsStopTheExchangeUnchanged) {
  server_.Set("/data", {.body = std::string(100000, 'd')});
  // Starts as true so that the check below proves that Do itself sets it to false when the head is
  // refused.
  bool started = true;
  auto refused_head = client_.Do(
      {.url = server_.url("/data")},
      [](const HttpResponseHead&) -> Status { return Error::Conflict("not this one"); },
      [](std::string_view) -> Status {
        ADD_FAILURE() << "body after a refused head";
        return Ok();
      },
      nullptr, &started);
  ASSERT_FALSE(refused_head.ok());
  EXPECT_EQ(refused_head.error().message(), "not this one");
  EXPECT_EQ(refused_head.error().kind(), ErrorKind::kConflict);
  EXPECT_FALSE(started);

  // The head callback may be null. An error from the body callback also comes back with its own
  // text, with no prefix added.
  auto refused_body = client_.Do({.url = server_.url("/data")}, nullptr,
                                 [](std::string_view) -> Status { return Error("disk full"); });
  ASSERT_FALSE(refused_body.ok());
  EXPECT_EQ(refused_body.error().message(), "disk full");
}

TEST_F(HttpClientTest, TransportFailuresNameMethodAndURL) {
  // A port that was just free: nothing listens there.
  std::string closed_url;
  {
    // The server is gone at the end of this block, which frees its port; only the URL string is
    // kept.
    TestHttpServer gone;
    closed_url = gone.url("/latest.json");
  }
  const std::string file_url = "file:///etc/passwd";  // only http and https are spoken
  for (const std::string& url : {closed_url, file_url}) {
    auto r = client_.Get(url, 1024);
    ASSERT_FALSE(r.ok()) << url;
    // rfind with position 0 tests for a prefix. The cause after the colon differs between the two
    // URLs, so only the part with the method and URL is compared.
    EXPECT_EQ(r.error().message().rfind("Get \"" + url + "\": ", 0), 0u) << r.error().message();
  }
}

TEST_F(HttpClientTest, LoopbackIsNeverProxied) {
  server_.Set("/ok", {.body = "direct"});
  {
    // Its address no longer answers once the block ends, so a request sent through the proxy would
    // fail instead of returning "direct".
    TestHttpServer gone;  // a proxy that is not there
    ::setenv("http_proxy", gone.base().c_str(), 1);
  }
  auto r = client_.Get(server_.url("/ok"), 1024);
  ::unsetenv("http_proxy");
  // Checked only after http_proxy is unset: a failing ASSERT leaves the test at once and would
  // pass the setting on to later tests.
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "direct");
}

TEST_F(HttpClientTest, TimeOutCoversTheWholeBody) {
  server_.Set("/slow", {.body = "first half, second half", .pause = 1s});
  // The limit of 300 ms is shorter than the server's pause of 1 s, so the request must fail even
  // though the server is still sending its answer.
  HttpClient quick(HttpClientOptions{.timeout = 300ms});
  auto r = quick.Get(server_.url("/slow"), 1024);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sys_errno(), ETIMEDOUT) << r.error().message();
}

TEST_F(HttpClientTest, CancellationAndContextDeadlineStopAWaitingRequest) {
  server_.Set("/held", {.body = "late", .hold = true});
  auto ctx = Context::WithCancel(Context::Background());
  // Get blocks this thread, so the cancellation has to come from another one.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx->Cancel();
  });
  auto canceled = client_.Get(server_.url("/held"), 1024, ctx);
  // Joined before the first ASSERT, because leaving the test with a joinable std::thread would
  // terminate the process.
  canceller.join();
  ASSERT_FALSE(canceled.ok());
  EXPECT_EQ(canceled.error().sys_errno(), ECANCELED);
  EXPECT_EQ(canceled.error().message(), "Get \"" + server_.url("/held") + "\": context canceled");

  // At 200 ms the context ends well before the client's own 5 s, yet it reports the same
  // ETIMEDOUT; a cancelled context gives ECANCELED instead.
  auto expiring = Context::WithTimeout(Context::Background(), 200ms);
  auto timed_out = client_.Get(server_.url("/held"), 1024, expiring);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().sys_errno(), ETIMEDOUT) << timed_out.error().message();
}

}  // namespace
}  // namespace vuzel
