/*
 * Covers the login side of web requests: whether a request came over HTTPS, which session cookies
 * it is given, how tokens are read back, and the guard that lets requests through. The HTTPS
 * decision picks the cookie set, one cookie on plain requests and two Secure ones otherwise.
 * Tokens come from a session store's rotate and are looked for under both cookie names. Requests
 * are built in memory and answers recorded, so no server runs.
 */
#include <gtest/gtest.h>

#include "auth/session_store.h"
#include "http/request.h"
#include "http/response.h"
#include "web/auth.h"
#include "web/web_context.h"

namespace vuzel {
namespace {

TEST(Auth, HTTPSRequestFromTLSOrForwardingHeaders) {
  struct Case {
    // A list of pairs rather than a map, because repeated headers and their order matter to the
    // result.
    std::vector<std::pair<std::string, std::string>> headers;
    // In a comma-separated list the first entry decides, trimmed and without regard to case: "
    // HTTPS , http" counts as HTTPS and "http, https" does not. The headers are alternatives, so
    // in the last row X-Forwarded-Ssl is enough although X-Forwarded-Proto says http.
    bool want;
  } cases[] = {
      {{}, false},
      {{{"X-Forwarded-Proto", "https"}}, true},
      {{{"X-Forwarded-Proto", " HTTPS , http"}}, true},
      {{{"X-Forwarded-Proto", "http, https"}}, false},
      {{{"X-Forwarded-Proto", "http"}, {"X-Forwarded-Proto", "https"}}, false},  // first value only
      {{{"Forwarded", "for=192.0.2.1;proto=https"}}, true},
      {{{"Forwarded", "for=192.0.2.1; Proto = \"HTTPS\" ;by=x"}}, true},
      {{{"Forwarded", "proto=http, proto=https"}}, false},
      {{{"Forwarded", "proto"}}, false},
      {{{"Forwarded", "xproto=https"}}, false},
      {{{"X-Forwarded-Ssl", " On "}}, true},
      {{{"X-Forwarded-Ssl", "off"}}, false},
      {{{"X-Forwarded-Proto", "http"}, {"X-Forwarded-Ssl", "on"}}, true},
  };
  for (const auto& c : cases) {
    http::Request r = http::MakeRequest("POST", "/api/login");
    for (const auto& [n, v] : c.headers) r.headers.Add(n, v);
    EXPECT_EQ(isHTTPSRequest(r), c.want) << (c.headers.empty() ? "" : c.headers[0].second);
  }
  http::Request tls = http::MakeRequest("POST", "/api/login");
  // The connection's own flag is enough without any forwarding header.
  tls.tls = true;
  EXPECT_TRUE(isHTTPSRequest(tls));
}

TEST(Auth, SessionCookiesCarryExactlyTheirAttributes) {
  http::Request plain = http::MakeRequest("POST", "/api/login");
  http::Request https = http::MakeRequest("POST", "/api/login");
  https.headers.Add("X-Forwarded-Proto", "https");
  // Browsers accept a __Host- cookie only with Secure, Path=/ and no Domain, so it is left out on
  // plain requests. Max-Age 2592000 is 30 days of 86400 seconds, and Max-Age=0 makes the browser
  // drop the cookie at once.
  struct Case {
    const http::Request* r;
    bool clear;
    std::vector<std::string> want;
  } cases[] = {
      {&plain, false, {"vuzel_session=TOKEN; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax"}},
      {&https,
       false,
       {"__Host-vuzel_session=TOKEN; Path=/; Max-Age=2592000; HttpOnly; Secure; SameSite=Lax",
        "vuzel_session=TOKEN; Path=/; Max-Age=2592000; HttpOnly; Secure; SameSite=Lax"}},
      {&plain, true, {"vuzel_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"}},
      {&https,
       true,
       {"__Host-vuzel_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax",
        "vuzel_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax"}},
  };
  for (const auto& c : cases) {
    http::ResponseRecorder w;
    if (c.clear) {
      clearSessionCookies(w, *c.r);
    } else {
      setSessionCookies(w, *c.r, "TOKEN");
    }
    // Compares the complete lines in order, so an added cookie, a changed attribute or a swapped
    // pair fails.
    EXPECT_EQ(w.headers().Values("Set-Cookie"), c.want);
  }
}

TEST(Auth, SessionTokensComeFromBothCookiesInArrivalOrder) {
  sessionStore store;
  auto good = store.rotate({});
  ASSERT_TRUE(good.ok());
  http::Request r = http::MakeRequest("GET", "/");
  // The empty __Host- value gives no token and the second Cookie header is read as well, so two
  // tokens remain, the forged one first.
  r.headers.Add("Cookie", "vuzel_session=forged; other=x; __Host-vuzel_session=");
  r.headers.Add("Cookie", "__Host-vuzel_session=" + *good);
  EXPECT_EQ(sessionTokensFromRequest(r), (std::vector<std::string>{"forged", *good}));
  EXPECT_TRUE(hasValidSessionCookie(store, r));

  // One valid token among several is enough: in the last row the bad one comes first and does not
  // end the search. The 64 letters were never issued by this store, so they are refused.
  struct Case {
    std::string cookie;
    bool want;
  } cases[] = {
      {"", false},
      {"vuzel_session=", false},
      {"vuzel_session=" + std::string(64, 'a'), false},
      {"Vuzel_Session=" + *good, false},  // names are case-sensitive
      {"session=" + *good, false},
      {"vuzel_session=" + *good, true},
      {"vuzel_session=bad; vuzel_session=" + *good, true},
  };
  for (const auto& c : cases) {
    http::Request q = http::MakeRequest("GET", "/");
    // The empty row sends no Cookie header at all, rather than an empty one.
    if (!c.cookie.empty()) q.headers.Add("Cookie", c.cookie);
    EXPECT_EQ(hasValidSessionCookie(store, q), c.want) << c.cookie;
  }
}

// Puts the guard before a handler that counts its calls and answers 204, so a 204 means the
// request got through. Use may be called again to change the configuration; it replaces ctx_ and
// guard_ but not passed_, so a test must take its sessions from the current ctx_ and its counts
// run on.
class AuthGuardTest : public ::testing::Test {
 protected:
  AuthGuardTest() { Use(Config{}); }
  // The guard over a running configuration of `c` and a table with two public rows.
  void Use(Config c) {
    ctx_ = std::make_shared<WebContext>("default", "v1.30.0", std::make_shared<ConfigStore>(c));
    auto routes = std::make_shared<http::Mux>();
    // Requests that pass go to the counting handler below, so the handlers in the table have
    // nothing to do.
    const http::HandlerFunc none = [](http::ResponseWriter&, http::Request&) {};
    routes->Handle({"/", {}, "", none});
    routes->Handle({"/api/ping", {}, "", none, http::Access::kPublic});
    routes->Handle({"/static/", {}, "", none, http::Access::kPublic});
    guard_ = AuthGuard(ctx_, routes, [this](http::ResponseWriter& w, http::Request&) {
      ++passed_;
      w.WriteHeader(204);
    });
  }
  http::ResponseRecorder Serve(const std::string& method, const std::string& target,
                               const std::string& cookie = "") {
    http::Request r = http::MakeRequest(method, target);
    if (!cookie.empty()) r.headers.Add("Cookie", cookie);
    http::ResponseRecorder w;
    guard_(w, r);
    return w;
  }

  std::shared_ptr<WebContext> ctx_;
  http::HandlerFunc guard_;
  int passed_ = 0;
};

TEST_F(AuthGuardTest, WithoutAPasswordEverythingPasses) {
  for (const char* path : {"/", "/api/version", "/images/default/0/a.png", "/api/logout"}) {
    EXPECT_EQ(Serve("POST", path, "vuzel_session=forged").StatusCode(), 204) << path;
  }
  EXPECT_EQ(passed_, 4);
}

TEST_F(AuthGuardTest, WithAPasswordOnlyExemptPathsOrValidSessionsPass) {
  // No password is checked in this test; the hash is there to switch the guard on.
  Use(Config{.PasswordHash = "pbkdf2-sha256$210000$c2FsdHNhbHQ$a2V5a2V5a2V5a2V5a2V5a2V5"});
  EXPECT_EQ(Serve("GET", "/api/ping").StatusCode(), 204);
  EXPECT_EQ(Serve("GET", "/static/app.js").StatusCode(), 204);

  auto page = Serve("GET", "/settings", "vuzel_session=forged");
  EXPECT_EQ(page.StatusCode(), 302);
  EXPECT_EQ(page.headers().Get("Location"), "/login");
  // Starts with the public /static/ prefix but climbs out of it, so a bare prefix match would let
  // it through. It does not start with /api/ either and is redirected like a page.
  EXPECT_EQ(Serve("GET", "/static/../api/version").StatusCode(), 302);

  // API paths get a 401 with JSON instead of a redirect, which a script's fetch would follow and
  // end up with the login page's HTML.
  auto api = Serve("POST", "/api/version");
  EXPECT_EQ(api.StatusCode(), 401);
  EXPECT_EQ(api.headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(api.headers().Get("X-Vuzel-Auth-Status"), "session_expired");
  EXPECT_EQ(api.body(), "{\"error\":\"認証が必要です\",\"error_type\":\"webui_auth_required\"}\n");
  // So far only the two public requests have reached the handler.
  EXPECT_EQ(passed_, 2);

  auto token = ctx_->sessions()->rotate({});
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(Serve("GET", "/api/version", "vuzel_session=" + *token).StatusCode(), 204);
  EXPECT_EQ(Serve("GET", "/", "__Host-vuzel_session=" + *token).StatusCode(), 204);
  ctx_->sessions()->clearAll();
  // The same cookie passed a moment ago; after clearAll the store no longer knows its token.
  EXPECT_EQ(Serve("GET", "/api/version", "vuzel_session=" + *token).StatusCode(), 401);
  EXPECT_EQ(passed_, 4);
}

}  // namespace
}  // namespace vuzel
