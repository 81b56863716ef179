/*
 * Pins which state-changing requests are refused as cross-origin and what the refusal looks like.
 * crossOriginAllowed decides from the method, the Sec-Fetch-Site and Origin headers and the
 * request's host. CSRFGuard wraps a handler and answers 403 itself, without calling the handler,
 * when a request is refused. The first test walks through the decision, the second through the
 * guard's two answer formats.
 */
#include <gtest/gtest.h>

#include "http/request.h"
#include "http/response.h"
#include "web/csrf.h"

namespace vuzel {
namespace {

TEST(CSRF, DecisionTable) {
  struct Case {
    std::string method, secFetchSite, origin, host;
    bool want;
  } cases[] = {
      {"GET", "cross-site", "https://evil.example", "localhost:13180", true},
      {"HEAD", "cross-site", "", "localhost:13180", true},
      {"OPTIONS", "cross-site", "", "localhost:13180", true},
      {"POST", "same-origin", "", "localhost:13180", true},
      {"POST", "none", "", "localhost:13180", true},
      {"POST", "same-site", "", "localhost:13180", false},
      {"POST", "cross-site", "", "localhost:13180", false},
      {"DELETE", "cross-site", "http://localhost:13180", "localhost:13180", false},
      // Sec-Fetch-Site decides alone when present, whatever Origin says.
      {"POST", "same-origin", "https://evil.example", "localhost:13180", true},
      // Without it: no Origin passes, a matching host and port passes, anything else is refused.
      {"POST", "", "", "localhost:13180", true},
      {"PUT", "", "http://localhost:13180", "localhost:13180", true},
      {"POST", "", "https://localhost:13180", "localhost:13180", true},  // scheme not compared
      {"POST", "", "http://127.0.0.1:13180", "localhost:13180", false},
      {"POST", "", "http://localhost", "localhost:13180", false},
      {"POST", "", "http://localhost:13181", "localhost:13180", false},
      {"POST", "", "http://[::1]:13180", "[::1]:13180", true},
      {"POST", "", "null", "localhost:13180", false},
      {"POST", "", "localhost:13180", "localhost:13180", false},
      {"POST", "", "http://%zz", "localhost:13180", false},
  };
  for (const auto& c : cases) {
    http::Request r = http::MakeRequest(c.method, "/api/settings/system");
    r.host = c.host;
    // An empty column means the header is absent, not sent empty; the fallback to Origin depends
    // on that.
    if (!c.secFetchSite.empty()) r.headers.Add("Sec-Fetch-Site", c.secFetchSite);
    if (!c.origin.empty()) r.headers.Add("Origin", c.origin);
    EXPECT_EQ(crossOriginAllowed(r), c.want)
        << c.method << " site=" << c.secFetchSite << " origin=" << c.origin << " host=" << c.host;
  }
}

TEST(CSRF, RefusalsAreJSONOnAPIPathsAndTextElsewhere) {
  int passed = 0;
  auto guard = CSRFGuard([&](http::ResponseWriter& w, http::Request&) {
    ++passed;
    w.WriteHeader(204);
  });
  auto serve = [&](const std::string& path) {
    http::Request r = http::MakeRequest("POST", path);
    // This value alone gets a POST refused, so the two calls differ only in the form of the
    // answer.
    r.headers.Add("Sec-Fetch-Site", "cross-site");
    http::ResponseRecorder w;
    guard(w, r);
    return w;
  };

  auto api = serve("/api/settings/system");
  EXPECT_EQ(api.StatusCode(), 403);
  EXPECT_EQ(api.headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(api.headers().Get("X-Vuzel-CSRF-Status"), "csrf_origin_rejected");
  EXPECT_EQ(api.headers().Get("Cache-Control"), "no-store");
  // The line feed after the JSON is part of the body.
  EXPECT_EQ(api.body(),
            "{\"error\":\"クロスサイトからの状態変更リクエストは拒否されました\","
            "\"error_type\":\"csrf_origin_rejected\"}\n");

  auto page = serve("/settings");
  EXPECT_EQ(page.StatusCode(), 403);
  EXPECT_EQ(page.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  // nosniff keeps the browser from guessing another type for the plain text.
  EXPECT_EQ(page.headers().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.headers().Get("Cache-Control"), "no-store");
  EXPECT_FALSE(page.headers().Has("X-Vuzel-CSRF-Status"));
  EXPECT_EQ(page.body(), "クロスサイトからの状態変更リクエストは拒否されました\n");
  // Neither refused request may reach the wrapped handler, even though the answer would look
  // right.
  EXPECT_EQ(passed, 0);
}

}  // namespace
}  // namespace vuzel
