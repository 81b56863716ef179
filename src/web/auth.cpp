/*
 * Decides whether a request may pass the login and writes the cookies that carry a session.
 * AuthGuard wraps the next handler: it lets a request through when no password is set, when its
 * route is public or when one of its cookies holds a valid token, and otherwise answers with a
 * redirect or a JSON 401. The cookie writers ask isHTTPSRequest which cookies to send, and
 * clearing has to follow the same choice as setting. Sessions themselves live in the sessionStore,
 * and here they are only looked up.
 */
#include "web/auth.h"

#include <mutex>

#include <openssl/crypto.h>

#include "auth/login_limiter.h"
#include "auth/password.h"
#include "auth/session_store.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "http/mux.h"
#include "http/request.h"
#include "http/respond.h"
#include "http/response.h"
#include "web/static_dir.h"
#include "web/template_data.h"
#include "web/web_context.h"

namespace vuzel {

namespace {

// Without a comma find returns npos and substr keeps the whole value. "https, http" gives "https".
std::string_view FirstListElement(std::string_view v) { return v.substr(0, v.find(',')); }

// Looks for proto=https in the first element of a Forwarded header. With host=a;proto="https",
// proto=http the part after the comma is cut off, host=a is passed over, and the quotes around
// https are stripped before the comparison, so the result is true.
bool ForwardedSaysHTTPS(std::string_view value) {
  std::string_view first = FirstListElement(value);
  while (true) {
    size_t semi = first.find(';');
    std::string_view piece = TrimSpace(first.substr(0, semi));
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && EqualFoldASCII(TrimSpace(piece.substr(0, eq)), "proto")) {
      std::string_view v = TrimSpace(piece.substr(eq + 1));
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      if (EqualFoldASCII(v, "https")) return true;
    }
    if (semi == std::string_view::npos) return false;
    first.remove_prefix(semi + 1);
  }
}

// A maxAge of 0 makes the browser drop the cookie at once, which is how clearSessionCookies uses
// it. HttpOnly keeps the token out of reach of page scripts.
std::string SessionCookie(std::string_view name, std::string_view value, int maxAge, bool secure) {
  std::string c = fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly", name, value, maxAge);
  if (secure) c += "; Secure";
  c += "; SameSite=Lax";
  return c;
}

}  // namespace

bool isHTTPSRequest(const http::Request& r) {
  if (r.tls) return true;
  if (EqualFoldASCII(TrimSpace(FirstListElement(r.headers.Get("X-Forwarded-Proto"))), "https")) {
    return true;
  }
  if (ForwardedSaysHTTPS(r.headers.Get("Forwarded"))) return true;
  return EqualFoldASCII(TrimSpace(r.headers.Get("X-Forwarded-Ssl")), "on");
}

std::vector<std::string> sessionTokensFromRequest(const http::Request& r) {
  std::vector<std::string> out;
  for (auto& [name, value] : r.Cookies()) {
    if ((name == kSecureSessionCookie || name == kSessionCookie) && !value.empty()) {
      out.push_back(std::move(value));
    }
  }
  return out;
}

bool hasValidSessionCookie(sessionStore& sessions, const http::Request& r) {
  const auto cookies = r.Cookies();
  // The names form the outer loop, so the "__Host-" cookie wins whatever the order in the header.
  // A stale value does not end the search: later cookies of the same name are still tried.
  for (std::string_view name : {kSecureSessionCookie, kSessionCookie}) {
    for (const auto& [n, value] : cookies) {
      if (n == name && !value.empty() && sessions.valid(value)) return true;
    }
  }
  return false;
}

void setSessionCookies(http::ResponseWriter& w, const http::Request& r, std::string_view token) {
  const int maxAge = static_cast<int>(kSessionLifetime.count());
  const bool https = isHTTPSRequest(r);
  // Browsers refuse a "__Host-" cookie without Secure, so it is sent over HTTPS only. Add is
  // needed here, as Set would let the second cookie replace the first.
  if (https) w.Header().Add("Set-Cookie", SessionCookie(kSecureSessionCookie, token, maxAge, true));
  w.Header().Add("Set-Cookie", SessionCookie(kSessionCookie, token, maxAge, https));
}

void clearSessionCookies(http::ResponseWriter& w, const http::Request& r) {
  const bool https = isHTTPSRequest(r);
  // Name, Path and Secure match those in setSessionCookies, because a browser replaces a cookie
  // only when name and path agree.
  if (https) w.Header().Add("Set-Cookie", SessionCookie(kSecureSessionCookie, "", 0, true));
  w.Header().Add("Set-Cookie", SessionCookie(kSessionCookie, "", 0, https));
}

void writeLoginRateLimited(http::ResponseWriter& w, loginLimiter::Clock::duration wait) {
  // Rounds up so that a client does not come back too early: 1.2 s becomes 2. A wait of zero or
  // less is raised to 1.
  auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  if (seconds < 1) seconds = 1;
  w.Header().Set("Retry-After", std::to_string(seconds));
  JsonWriter j;
  j.BeginObject()
      .Member("error", "ログイン試行が多すぎます。しばらく待ってから再試行してください。")
      .EndObject();
  http::WriteJSON(w, 429, std::move(j).Finish());
}

http::HandlerFunc AuthGuard(std::shared_ptr<WebContext> ctx,
                            std::shared_ptr<const http::Mux> routes, http::HandlerFunc next) {
  return [ctx = std::move(ctx), routes = std::move(routes), next = std::move(next)](
             http::ResponseWriter& w, http::Request& r) {
    // Read per request, so setting or removing the password takes effect without building the
    // guard again.
    const bool hasPassword = ctx->config().Snapshot()->HasPassword();
    if (!hasPassword || routes->IsPublic(r.path) || hasValidSessionCookie(*ctx->sessions(), r)) {
      next(w, r);
      return;
    }
    if (!HasPrefix(r.path, "/api/")) {
      // The login page has to be a public route itself, or this redirect would lead straight back
      // here without end.
      http::Redirect(w, r, "/login", 302);
      return;
    }
    w.Header().Set("X-Vuzel-Auth-Status", "session_expired");
    JsonWriter j;
    j.BeginObject()
        .Member("error", "認証が必要です")
        .Member("error_type", "webui_auth_required")
        .EndObject();
    http::WriteJSON(w, 401, std::move(j).Finish());
  };
}

}  // namespace vuzel
