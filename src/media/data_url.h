// The image data that the editor posts: a data URL (or bare Base64) carrying an encoded image.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// Drops everything up to and including the first comma (the data-URL header, whatever media type
// it names) and decodes the rest as standard Base64 with "=" padding. Line breaks are skipped;
// any other character outside the alphabet, or a wrong length or padding, fails.
Result<std::string> DecodeDataURL(std::string_view data);

}  // namespace vuzel
