// Log lines on standard error, each prefixed with the local "2026/01/31 09:05:07 " time stamp.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace vuzel {

void LogLine(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> fmt_text, Args&&... args) {
  LogLine(fmt::format(fmt_text, std::forward<Args>(args)...));
}

// The time-stamp prefix (without the trailing space) for the current local time.
std::string LogTimestamp();

}  // namespace vuzel
