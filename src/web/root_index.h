// How a request names a library root: the root index, read leniently from a query value.
#pragma once

#include <cstdint>
#include <string_view>

namespace vuzel {

namespace http {
class Request;
}  // namespace http

// Leading blanks skipped, an optional sign, then decimal digits up to the first other character
// ("2abc" is 2, " 1" is 1). No digits at all reads as 0; a value too large for the type reads as
// -1, which names no root.
int64_t ParseRootIndex(std::string_view text);
// The first `root_idx` value of the query, read as above (0 when absent).
int64_t RootIndexFromQuery(const http::Request& r);

}  // namespace vuzel
