// Session cookies and the request-side session checks shared by the login routes and the
// authentication guard.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/login_limiter.h"
#include "http/mux.h"

namespace vuzel {

class sessionStore;
class WebContext;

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

// The login guard: when a password is set, a request needs a valid session unless the route it
// reaches is public; pages redirect to the login page, API calls get a JSON 401.
http::HandlerFunc AuthGuard(std::shared_ptr<WebContext> ctx,
                            std::shared_ptr<const http::Mux> routes, http::HandlerFunc next);

// 429 with Retry-After (whole seconds, rounded up, at least 1).
void writeLoginRateLimited(http::ResponseWriter& w, loginLimiter::Clock::duration wait);

}  // namespace vuzel
