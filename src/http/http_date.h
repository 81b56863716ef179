// HTTP dates: the IMF-fixdate form for writing, and the three forms a server must accept.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vuzel::http {

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHTTPDate(std::time_t t);
void AppendHTTPDate(std::string& out, std::time_t t);
// IMF-fixdate, RFC 850 ("Monday, 02-Jan-06 15:04:05 GMT") or asctime ("Mon Jan  2 15:04:05 2006").
std::optional<std::time_t> ParseHTTPDate(std::string_view text);

}  // namespace vuzel::http
