// The download server's base URL: its display form and the start-up check against the value the
// person starting the program expects.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vuzel {

// Trimmed; empty stays empty; otherwise ends with exactly the "/" it had or one appended.
std::string NormalizeBaseURL(std::string_view url);
// Succeeds when `expected` is blank or names the same URL as `actual` after normalising.
Status ValidateExpectedBaseURL(std::string_view expected, std::string_view actual);

}  // namespace vuzel
