// The download server's base URL: its display form, the start-up check against the value the
// person starting the program expects, and the value update checks and updates use.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// Trimmed; empty stays empty; otherwise ends with exactly the "/" it had or one appended.
std::string NormalizeBaseURL(std::string_view url);
// Succeeds when `expected` is blank or names the same URL as `actual` after normalising.
Status ValidateExpectedBaseURL(std::string_view expected, std::string_view actual);

// The base URL for update checks and updates: `override` (the UPDATE_BASE_URL environment value)
// when not empty, else `builtIn`; with "/" appended unless it ends with one (no trimming).
// Neither set: "UPDATE_BASE_URL is not configured".
Result<std::string> ResolveUpdateBaseURL(std::string_view override, std::string_view builtIn);
// The same with this process's environment and the value built into the program.
Result<std::string> getUpdateBaseURL();

}  // namespace vuzel
