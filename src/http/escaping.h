// Percent-coding in the HTTP layer: decoding of request paths and query parts, and the escaping of
// Location values. Paths are escaped with the one URL-path escaper, escapeURLPath (util/escape.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vuzel::http {

// Decodes %XX escapes; nullopt for a malformed escape. '+' stays '+'.
std::optional<std::string> PathUnescape(std::string_view s);
// Like PathUnescape, but '+' means a space (the form of query keys and values).
std::optional<std::string> QueryUnescape(std::string_view s);
// Escapes bytes >= 0x80 as %XX (for Location values).
std::string HexEscapeNonASCII(std::string_view s);

}  // namespace vuzel::http
