// URL and HTML text forms shared by the HTTP layer: percent-decoding of paths and query parts,
// path escaping, lexical path cleaning and HTML escaping, each as the standard web server does it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vuzel::http {

// Decodes %XX escapes; nullopt for a malformed escape. '+' stays '+'.
std::optional<std::string> PathUnescape(std::string_view s);
// Like PathUnescape, but '+' means a space (the form of query keys and values).
std::optional<std::string> QueryUnescape(std::string_view s);
// Escapes a decoded path for use in a URL: everything but unreserved characters and
// "$&+,/:;=@" becomes %XX.
std::string EscapePath(std::string_view path);
// Escapes bytes >= 0x80 as %XX (for Location values).
std::string HexEscapeNonASCII(std::string_view s);
// Replaces & < > " ' by their character references.
std::string HTMLEscape(std::string_view s);
// Lexical path clean: "." for empty, no "." or ".." elements, no repeated or trailing "/".
std::string CleanPath(std::string_view path);
// The last element of a path ("." for empty, "/" for only slashes).
std::string_view PathBase(std::string_view path);

}  // namespace vuzel::http
