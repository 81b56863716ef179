// The human-readable size text of listings and fragments.
#pragma once

#include <cstdint>
#include <string>

namespace vuzel {

// "1023 B", "1.5 KB", "1024.0 KB" (the unit is chosen by integer division before rounding).
std::string formatFileSize(int64_t size);
void AppendFileSize(std::string& out, int64_t size);

}  // namespace vuzel
