/*
 * Decides from the method and headers alone whether a request may go on, and answers those that
 * may not. CSRFGuard wraps the next handler: it asks crossOriginAllowed first, then either calls
 * next or has writeCSRFError send a 403, so a refused request never reaches next.
 */
#include "web/csrf.h"

#include <boost/url/parse.hpp>

#include "base/json_writer.h"
#include "base/log.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "http/response.h"

namespace vuzel {

bool crossOriginAllowed(const http::Request& r) {
  if (r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS") return true;
  const std::string site = r.headers.Get("Sec-Fetch-Site");
  // When this header is present it settles the matter and Origin is not consulted; "same-site" is
  // refused like "cross-site".
  if (!site.empty()) return site == "same-origin" || site == "none";
  const std::string origin = r.headers.Get("Origin");
  if (origin.empty()) return true;
  auto url = boost::urls::parse_uri(origin);
  // The port counts: with Host example:8080, an Origin naming example:9090 is refused. So is the
  // Origin "null", which does not parse as a URI.
  return url.has_value() && url->has_authority() && url->encoded_host_and_port() == r.host;
}

void writeCSRFError(http::ResponseWriter& w, const http::Request& r, int status,
                    std::string_view errorType, std::string_view message) {
  w.Header().Set("Cache-Control", "no-store");
  if (!HasPrefix(r.path, "/api/")) {
    http::WriteText(w, status, message);
    return;
  }
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("X-Vuzel-CSRF-Status", errorType);
  w.WriteHeader(status);
  JsonWriter j;
  j.BeginObject().Member("error", message).Member("error_type", errorType).EndObject();
  if (Status s = w.Write(std::move(j).Finish()); !s) {
    Logf("CSRF エラーレスポンス送信エラー: {}", s.error().message());
  }
}

http::HandlerFunc CSRFGuard(http::HandlerFunc next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (crossOriginAllowed(r)) {
      next(w, r);
      return;
    }
    writeCSRFError(w, r, 403, "csrf_origin_rejected",
                   "クロスサイトからの状態変更リクエストは拒否されました");
  };
}

}  // namespace vuzel
