// The per-format decoders behind DecodeImage; each expects data of its own format.
#pragma once

#include <string_view>

#include "images/image.h"
#include "util/error.h"

namespace vuzel {

Result<Image> DecodePNG(std::string_view data);
Result<Image> DecodeJPEG(std::string_view data);
Result<Image> DecodeGIF(std::string_view data);
Result<Image> DecodeWebP(std::string_view data);

}  // namespace vuzel
