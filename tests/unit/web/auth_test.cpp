#include "web/auth.h"

#include <gtest/gtest.h>

#include "auth/session_store.h"
#include "http/request.h"
#include "http/response.h"
#include "web/handler.h"

namespace vuzel {
namespace {

TEST(Auth, HTTPSRequestFromTLSOrForwardingHeaders) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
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
  tls.tls = true;
  EXPECT_TRUE(isHTTPSRequest(tls));
}

TEST(Auth, SessionCookiesCarryExactlyTheirAttributes) {
  http::Request plain = http::MakeRequest("POST", "/api/login");
  http::Request https = http::MakeRequest("POST", "/api/login");
  https.headers.Add("X-Forwarded-Proto", "https");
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
    EXPECT_EQ(w.headers().Values("Set-Cookie"), c.want);
  }
}

TEST(Auth, SessionTokensComeFromBothCookiesInArrivalOrder) {
  sessionStore store;
  auto good = store.rotate({});
  ASSERT_TRUE(good.ok());
  http::Request r = http::MakeRequest("GET", "/");
  r.headers.Add("Cookie", "vuzel_session=forged; other=x; __Host-vuzel_session=");
  r.headers.Add("Cookie", "__Host-vuzel_session=" + *good);
  EXPECT_EQ(sessionTokensFromRequest(r), (std::vector<std::string>{"forged", *good}));
  EXPECT_TRUE(hasValidSessionCookie(store, r));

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
    if (!c.cookie.empty()) q.headers.Add("Cookie", c.cookie);
    EXPECT_EQ(hasValidSessionCookie(store, q), c.want) << c.cookie;
  }
}

TEST(Auth, ExemptPathsAreJudgedOnTheirCleanForm) {
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"/login", true},
      {"/api/login", true},
      {"/api/ping", true},
      {"/api/update/check", true},
      {"/static/app.js", true},
      {"/static/", true},
      {"/static//app.js", true},
      {"/static", false},
      {"/", false},
      {"/login/", false},
      {"/api/logout", false},
      {"/api/version", false},
      {"/api/ping/x", false},
      {"/images/default/0/a.png", false},
      {"/static/../api/version", false},
      {"/static/./../images/default/0/a.png", false},
      {"/static/x/../../settings", false},
      {"/static/../static/app.js", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isAuthExemptPath(c.path), c.want) << c.path;
}

class AuthGuard : public ::testing::Test {
 protected:
  AuthGuard() { Use(Config{}); }
  // A handler over a running configuration of `c`.
  void Use(Config c) {
    h_ = std::make_unique<Handler>("default", "v1.30.0", std::make_shared<ConfigStore>(c));
    guard_ = h_->AuthMiddleware([this](http::ResponseWriter& w, http::Request&) {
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

  std::unique_ptr<Handler> h_;
  http::HandlerFunc guard_;
  int passed_ = 0;
};

TEST_F(AuthGuard, WithoutAPasswordEverythingPasses) {
  for (const char* path : {"/", "/api/version", "/images/default/0/a.png", "/api/logout"}) {
    EXPECT_EQ(Serve("POST", path, "vuzel_session=forged").StatusCode(), 204) << path;
  }
  EXPECT_EQ(passed_, 4);
}

TEST_F(AuthGuard, WithAPasswordOnlyExemptPathsOrValidSessionsPass) {
  Use(Config{.PasswordHash = "pbkdf2-sha256$210000$c2FsdHNhbHQ$a2V5a2V5a2V5a2V5a2V5a2V5"});
  EXPECT_EQ(Serve("GET", "/api/ping").StatusCode(), 204);
  EXPECT_EQ(Serve("GET", "/static/app.js").StatusCode(), 204);

  auto page = Serve("GET", "/settings", "vuzel_session=forged");
  EXPECT_EQ(page.StatusCode(), 302);
  EXPECT_EQ(page.headers().Get("Location"), "/login");
  EXPECT_EQ(Serve("GET", "/static/../api/version").StatusCode(), 302);

  auto api = Serve("POST", "/api/version");
  EXPECT_EQ(api.StatusCode(), 401);
  EXPECT_EQ(api.headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(api.headers().Get("X-Vuzel-Auth-Status"), "session_expired");
  EXPECT_EQ(api.body(), "{\"error\":\"認証が必要です\",\"error_type\":\"webui_auth_required\"}\n");
  EXPECT_EQ(passed_, 2);

  auto token = h_->sessions().rotate({});
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(Serve("GET", "/api/version", "vuzel_session=" + *token).StatusCode(), 204);
  EXPECT_EQ(Serve("GET", "/", "__Host-vuzel_session=" + *token).StatusCode(), 204);
  h_->sessions().clearAll();
  EXPECT_EQ(Serve("GET", "/api/version", "vuzel_session=" + *token).StatusCode(), 401);
  EXPECT_EQ(passed_, 4);
}

}  // namespace
}  // namespace vuzel
