/*
 * Formats a byte count as short text in steps of 1024, for example 1536 as "1.5 KB".
 */
#include "images/format.h"

#include <fmt/format.h>

namespace vuzel {

std::string formatFileSize(int64_t size) {
  constexpr int64_t kUnit = 1024;
  if (size < kUnit) return fmt::format("{} B", size);
  constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P', 'E'};
  int64_t div = kUnit;
  size_t exp = 0;
  // For 5242880, q goes from 5120 to 5, giving one step and "5.0 MB".
  for (int64_t q = size / kUnit; q >= kUnit && exp + 1 < sizeof(kUnits); q /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(size) / static_cast<double>(div),
                     kUnits[exp]);
}

}  // namespace vuzel
