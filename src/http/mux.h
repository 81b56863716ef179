// The route table: exact patterns and "/"-ending prefix patterns, the longest match wins.
// Paths that are not in clean form are redirected (301) to their clean form, and a path equal to
// a prefix pattern without its last "/" is redirected to the pattern.
#pragma once

#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace vuzel::http {

class Mux {
 public:
  void Handle(std::string pattern, HandlerFunc handler);
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  HandlerFunc AsHandler() const;

 private:
  struct Route {
    std::string pattern;
    HandlerFunc handler;
  };
  const Route* Match(const std::string& path) const;
  std::vector<Route> routes_;
};

// Lexical clean of a URL path: one "/" between elements, no "." or ".." elements, a leading "/",
// the trailing "/" kept when the path had one.
std::string CleanURLPath(std::string_view path);

}  // namespace vuzel::http
