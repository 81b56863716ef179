// The URL a download job hands to yt-dlp: only http and https with a host, never an option.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// The trimmed URL in its normalised form, or the reason it is refused (kind Invalid).
Result<std::string> validateDownloadURL(std::string_view text);

}  // namespace vuzel
