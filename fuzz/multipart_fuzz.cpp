// Multipart body reading on arbitrary bytes: the first byte picks the read sizes, so the delimiter
// search is exercised across every split of the body into pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t bodyChunk = 1 + data[0] % 97;
  const size_t readChunk = 1 + data[1] % 131;
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Also the Content-Type parser, on the first line of the input.
  (void)vuzel::http::MultipartBoundary(body.substr(0, body.find('\n')));

  vuzel::http::MultipartReader reader(
      [&body, bodyChunk](char* buf, size_t n) -> vuzel::Result<size_t> {
        const size_t k = std::min({n, bodyChunk, body.size()});
        std::copy_n(body.data(), k, buf);
        body.remove_prefix(k);
        return k;
      },
      "XyZ");
  char buf[256];
  for (int parts = 0; parts < 1000; ++parts) {
    auto part = reader.NextPart();
    if (!part.ok() || !part->has_value()) break;
    for (;;) {
      auto n = reader.Read(buf, readChunk);
      if (!n.ok() || *n == 0) break;
    }
  }
  return 0;
}
