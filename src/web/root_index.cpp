/*
 * Reads a root index in one pass over blanks, sign and digits, and gives 0 or -1 instead of an
 * error.
 */
#include "web/root_index.h"

#include <limits>

#include "http/request.h"

namespace vuzel {

int64_t ParseRootIndex(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tested before multiplying, so value cannot overflow: after 922337203685477580 a 7 still fits
    // exactly, while an 8 returns -1, whatever the sign.
    if (value > (kMax - digit) / 10) return -1;
    value = value * 10 + digit;
    any = true;
  }
  if (!any) return 0;
  return negative ? -value : value;
}

int64_t RootIndexFromQuery(const http::Request& r) { return ParseRootIndex(r.Query("root_idx")); }

}  // namespace vuzel
