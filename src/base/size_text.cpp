/*
 * Writes a byte count as text, choosing the unit by repeated division by 1024.
 */
#include "base/size_text.h"

#include <iterator>

#include <fmt/format.h>

namespace vuzel {

void AppendFileSize(std::string& out, int64_t size) {
  constexpr int64_t kUnit = 1024;
  // Negative sizes take this branch too.
  if (size < kUnit) {
    fmt::format_to(std::back_inserter(out), "{} B", size);
    return;
  }
  constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P', 'E'};
  int64_t div = kUnit;
  size_t exp = 0;
  // For 1536, q is 1 and the result is "1.5 KB"; for 1048576, q is 1024, so one step gives "1.0
  // MB".
  for (int64_t q = size / kUnit; q >= kUnit && exp + 1 < sizeof(kUnits); q /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  fmt::format_to(std::back_inserter(out), "{:.1f} {}B",
                 static_cast<double>(size) / static_cast<double>(div), kUnits[exp]);
}

std::string formatFileSize(int64_t size) {
  std::string out;
  AppendFileSize(out, size);
  return out;
}

}  // namespace vuzel
