// Downloading an update package into the temporary folder while computing its SHA-256.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http_client.h"

namespace vuzel {

// No release comes near this; it keeps a broken server from filling the temporary folder.
inline constexpr int64_t kMaxPackageBytes = int64_t{1} << 30;

// The system's temporary folder ($TMPDIR, else /tmp).
std::string TempDir();

// GETs `url` (with a 60-second client when none is given) into a new file "vuzel-update-*" in the
// temporary folder and gives its path when the digest equals `expectedSHA256` (trimmed, any
// letter case). On every failure the file is gone.
Result<std::string> DownloadAndVerifyPackage(const std::string& url,
                                             std::string_view expectedSHA256,
                                             const HttpClient* client = nullptr,
                                             int64_t maxBytes = kMaxPackageBytes);

}  // namespace vuzel
