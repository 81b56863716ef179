// Text forms that the configuration's error messages share with the number and address parsers:
// the quoted form of an input and the decimal integer reader with its failure texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// `s` in double quotes with backslash escapes for quotes, backslashes, control characters,
// invalid UTF-8 bytes and line/paragraph separators.
std::string QuoteText(std::string_view s);

// A decimal integer: an optional sign followed by digits. Failures read
// `strconv.Atoi: parsing "x": invalid syntax` or `... value out of range`.
Result<int64_t> ParseDecimalInt(std::string_view s);

}  // namespace vuzel
