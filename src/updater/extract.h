// Unpacking an update package (ZIP or gzip-compressed tar) into a staging folder. Every entry must
// land inside the destination, and nothing is written through a symbolic link, so a hostile
// package cannot reach outside it; bounds on entries and bytes keep it from filling the disk.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vuzel {

struct ExtractLimits {
  int64_t maxEntries = 20000;
  int64_t maxBytes = int64_t{2} << 30;  // unpacked content of all files together
};

Status ExtractZip(const std::string& archivePath, const std::string& destination,
                  const ExtractLimits& limits = {});
Status ExtractTarGz(const std::string& archivePath, const std::string& destination,
                    const ExtractLimits& limits = {});

}  // namespace vuzel
