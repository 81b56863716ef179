// The route table: exact patterns and "/"-ending prefix patterns, the longest match wins.
// Paths that are not in clean form are redirected (301) to their clean form, and a path equal to
// a prefix pattern without its last "/" is redirected to the pattern. Each route names the methods
// it accepts; any other method gets the route's plain-text 405 answer before its handler runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace vuzel::http {

// A set of request methods; the empty set accepts every method.
class Methods {
 public:
  static constexpr uint32_t kGet = 1u << 0, kHead = 1u << 1, kPost = 1u << 2, kPut = 1u << 3,
                            kDelete = 1u << 4, kPatch = 1u << 5, kOptions = 1u << 6;
  constexpr Methods() = default;
  constexpr Methods(uint32_t bits) : bits_(bits) {}  // NOLINT: Methods::kGet | Methods::kPost
  constexpr bool any() const { return bits_ == 0; }
  bool Allows(std::string_view method) const;

 private:
  uint32_t bits_ = 0;
};

// Who may reach a route when the server asks for a login: only a logged-in session, or anyone.
enum class Access { kSession, kPublic };

// One row of the route table.
struct Route {
  std::string pattern;
  Methods methods;
  // The plain-text body of the 405 answer to a method outside `methods`.
  std::string methodError;
  HandlerFunc handler;
  Access access = Access::kSession;
};

class Mux {
 public:
  void Handle(Route route);
  void Handle(std::string pattern, HandlerFunc handler) {
    Handle(Route{std::move(pattern), {}, {}, std::move(handler)});
  }
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  HandlerFunc AsHandler() const;
  // Whether the route that the clean form of `path` matches is public. Decided on the clean form,
  // so that a path climbing out of a public prefix ("/static/../api/version") is not public.
  bool IsPublic(std::string_view path) const;

 private:
  const Route* Match(const std::string& path) const;
  std::vector<Route> routes_;
};

// Lexical clean of a URL path: one "/" between elements, no "." or ".." elements, a leading "/",
// the trailing "/" kept when the path had one.
std::string CleanURLPath(std::string_view path);

}  // namespace vuzel::http
