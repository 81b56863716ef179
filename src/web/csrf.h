// The cross-origin guard: state-changing requests from other sites are refused.
#pragma once

#include <string_view>

#include "http/response.h"

namespace vuzel {

namespace http {
class Request;
class ResponseWriter;
}  // namespace http

// True when the request may pass: a safe method, a browser that says it is same-origin (or
// user-initiated), no Origin at all (not a browser), or an Origin naming the Host it was sent to.
bool crossOriginAllowed(const http::Request& r);

// The refusal: JSON with X-Vuzel-CSRF-Status on API paths, plain text elsewhere; never cached.
void writeCSRFError(http::ResponseWriter& w, const http::Request& r, int status,
                    std::string_view errorType, std::string_view message);

// The guard itself: anything crossOriginAllowed refuses gets the 403 refusal.
http::HandlerFunc CSRFGuard(http::HandlerFunc next);

}  // namespace vuzel
