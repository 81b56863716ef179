// The Range request header ("bytes=0-99,-500") and the conditional request headers, evaluated the
// way a standard static-file server does before it answers with a file.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace vuzel::http {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  // "bytes 0-99/1000".
  std::string ContentRange(int64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeStatus { kOk, kInvalid, kNoOverlap };

// Parses a Range value against a content size. An empty value gives no ranges. kNoOverlap: no
// range names a byte of the content (each starts past the end or is an empty suffix "-0").
// A number too large for int64_t makes the value kInvalid.
RangeStatus ParseRange(std::string_view header, int64_t size, std::vector<ByteRange>& out);

// The error texts of the two failures.
inline constexpr std::string_view kInvalidRange = "invalid range";
inline constexpr std::string_view kNoOverlapRange = "invalid range: failed to overlap";

// Evaluates If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range in the
// order of RFC 7232 section 6 against the answer's ETag header and `mtime` (0: unknown). When the
// answer is settled (412 or 304 written), returns true. Otherwise `range` receives the Range
// header to honour (empty when there is none or If-Range failed).
bool CheckPreconditions(ResponseWriter& w, const Request& r, std::time_t mtime, std::string& range);

// True when If-Modified-Since says the client's copy is current (GET and HEAD only).
bool NotModifiedSince(const Request& r, std::time_t mtime);

// Writes a 304 answer without the representation headers.
void WriteNotModified(ResponseWriter& w);

}  // namespace vuzel::http
