/*
 * Routes a request to a registered handler, or answers it directly with a redirect, 400, 404 or
 * 405. Handle refuses empty patterns, which lets Match call back() on each stored one. ServeHTTP
 * depends on its order: "*" target, slash redirect, clean-path redirect, then lookup and method
 * check.
 */
#include "http/mux.h"

#include "base/escape.h"
#include "base/log.h"
#include "base/path.h"
#include "http/escaping.h"
#include "http/respond.h"

namespace vuzel::http {

namespace {

// The redirect target for a path: escaped path plus the original query.
std::string RedirectTarget(std::string_view path, const Request& r) {
  std::string url = escapeURLPath(path);
  if (!r.raw_query.empty()) {
    url += '?';
    url += r.raw_query;
  }
  return url;
}

}  // namespace

bool Methods::Allows(std::string_view method) const {
  if (any()) return true;
  struct Name {
    std::string_view text;
    uint32_t bit;
  };
  static constexpr Name kNames[] = {{"GET", kGet},        {"HEAD", kHead},     {"POST", kPost},
                                    {"PUT", kPut},        {"DELETE", kDelete}, {"PATCH", kPatch},
                                    {"OPTIONS", kOptions}};
  // Names compare case-sensitively, and GET does not imply HEAD: a set with only kGet refuses
  // "HEAD". A method outside this table passes only through the empty set.
  for (const Name& n : kNames) {
    if (n.text == method) return (bits_ & n.bit) != 0;
  }
  return false;
}

std::string CleanURLPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p;
  if (path[0] != '/') {
    p.reserve(path.size() + 1);
    p += '/';
  }
  p += path;
  // "a/../b/" becomes "/a/../b/", is cleaned to "/b" and gets its slash back as "/b/". The root is
  // left out, or it would become "//".
  std::string np = CleanPath(p);
  // CleanPath drops the trailing slash; a directory-style path keeps it.
  if (p.back() == '/' && np != "/") np += '/';
  return np;
}

void Mux::Handle(Route route) {
  if (route.pattern.empty() || !route.handler) {
    Logf("http: invalid pattern or handler for \"{}\"", route.pattern);
    return;
  }
  // The first registration of a pattern stays; a later one is logged and dropped.
  for (const auto& existing : routes_) {
    if (existing.pattern == route.pattern) {
      Logf("http: multiple registrations for {}", route.pattern);
      return;
    }
  }
  routes_.push_back(std::move(route));
}

// With "/" and "/api/" registered, "/api/x" gets "/api/" (5 characters against 1). The pointer
// refers into routes_, so adding a route can invalidate it.
const Route* Mux::Match(const std::string& path) const {
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    const std::string& p = route.pattern;
    if (p == path) return &route;
    if (p.back() == '/' && path.compare(0, p.size(), p) == 0 &&
        (best == nullptr || p.size() > best->pattern.size())) {
      best = &route;
    }
  }
  return best;
}

void Mux::ServeHTTP(ResponseWriter& w, Request& r) const {
  if (r.target == "*") {
    if (r.version_major > 1 || (r.version_major == 1 && r.version_minor >= 1)) {
      w.Header().Set("Connection", "close");
    }
    w.WriteHeader(400);
    return;
  }

  const bool is_connect = r.method == "CONNECT";
  std::string path = is_connect ? r.path : CleanURLPath(r.path);

  // "/tree" with only "/tree/" registered goes to "/tree/".
  if (!path.empty() && path.back() != '/') {
    // The whole table is scanned because the exact pattern may stand after the prefix one, and it
    // must win.
    bool exact = false, prefix = false;
    for (const auto& route : routes_) {
      const std::string& p = route.pattern;
      if (p == path) exact = true;
      if (p.size() == path.size() + 1 && p.back() == '/' && p.compare(0, path.size(), path) == 0) {
        prefix = true;
      }
    }
    if (prefix && !exact) {
      Redirect(w, r, RedirectTarget(path + "/", r), 301);
      return;
    }
  }

  if (!is_connect && path != r.path) {
    Redirect(w, r, RedirectTarget(path, r), 301);
    return;
  }

  if (const Route* route = Match(path)) {
    if (!route->methods.Allows(r.method)) {
      WriteText(w, 405, route->methodError);
      return;
    }
    route->handler(w, r);
    return;
  }
  WriteText(w, 404, "404 page not found");
}

bool Mux::IsPublic(std::string_view path) const {
  const Route* route = Match(CleanURLPath(path));
  return route != nullptr && route->access == Access::kPublic;
}

HandlerFunc Mux::AsHandler() const {
  // The handler captures this Mux by pointer, so the Mux must outlive it and not move.
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace vuzel::http
