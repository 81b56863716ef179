// The Range header parser against a content size that the first byte chooses. Every range it
// accepts lies inside the content, and writing the accepted ranges back out parses to the same.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "http/byte_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr int64_t kSizes[] = {0, 1, 10, 13406, std::numeric_limits<int64_t>::max()};
  const int64_t content = kSizes[data[0] % (sizeof kSizes / sizeof kSizes[0])];
  const std::string_view header(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<vuzel::http::ByteRange> ranges;
  const auto status = vuzel::http::ParseRange(header, content, ranges);
  if (status != vuzel::http::RangeStatus::kOk) {
    if (!ranges.empty()) __builtin_trap();
    return 0;
  }
  if (ranges.empty()) return 0;
  std::string again = "bytes=";
  for (const auto& r : ranges) {
    if (r.start < 0 || r.length < 1 || r.start >= content || r.length > content - r.start) {
      __builtin_trap();
    }
    (void)r.ContentRange(content);
    if (again.size() > 6) again += ',';
    again += std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1);
  }
  std::vector<vuzel::http::ByteRange> reparsed;
  if (vuzel::http::ParseRange(again, content, reparsed) != vuzel::http::RangeStatus::kOk ||
      reparsed != ranges) {
    __builtin_trap();
  }
  return 0;
}
