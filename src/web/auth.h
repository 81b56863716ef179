// Session cookies and the request-side session checks shared by the login routes and the
// authentication guard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/login_limiter.h"

namespace vuzel {

namespace http {
class Request;
class ResponseWriter;
}  // namespace http

class sessionStore;

inline constexpr std::string_view kSecureSessionCookie = "__Host-vuzel_session";
inline constexpr std::string_view kSessionCookie = "vuzel_session";

// True when the request reached us over TLS or a proxy in front says the client used HTTPS.
bool isHTTPSRequest(const http::Request& r);
// The non-empty values of both session cookies, in the order they arrive.
std::vector<std::string> sessionTokensFromRequest(const http::Request& r);
// True at the first session cookie ("__Host-" ones first) that carries a valid token.
bool hasValidSessionCookie(sessionStore& sessions, const http::Request& r);

// Both session cookies carrying `token` ("__Host-" first, and only over HTTPS).
void setSessionCookies(http::ResponseWriter& w, const http::Request& r, std::string_view token);
// The same cookies, empty and expiring at once.
void clearSessionCookies(http::ResponseWriter& w, const http::Request& r);

// True when a path needs no session even with a password set. Decided on the clean form of the
// path, so that one climbing out of an exempt prefix ("/static/../api/version") is not exempt.
bool isAuthExemptPath(std::string_view path);

// 429 with Retry-After (whole seconds, rounded up, at least 1).
void writeLoginRateLimited(http::ResponseWriter& w, loginLimiter::Clock::duration wait);

}  // namespace vuzel
