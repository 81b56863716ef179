// Small JPEG previews of library images for the grid and the viewer. The codec decodes each image
// as reduced as its format allows cheaply (DecodeRows with a maximum side); here the rows are
// brought to the final size by an area-averaging scaler, laid on white where they are transparent,
// turned upright by the file's orientation and encoded as JPEG.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "media/image.h"

namespace vuzel {

struct ThumbnailOptions {
  int maxSide = 320;  // long side of the result; smaller images keep their size
  int quality = 80;   // JPEG quality of the result
};

// The thumbnail of an image given as its file's bytes (PNG, JPEG, GIF or WebP, recognised by
// content). Damaged, unsupported or oversized images give an error; nothing is ever partly
// written.
Result<std::string> MakeThumbnail(std::string_view fileBytes, const ThumbnailOptions& opts);

// The same for a file on disk (read whole: image files are a few megabytes).
Result<std::string> MakeThumbnailFromFile(const std::string& path, const ThumbnailOptions& opts);

// The scaled and upright pixels before JPEG encoding, opaque (for tests and benchmarks).
Result<Image> DecodeThumbnailPixels(std::string_view fileBytes, const ThumbnailOptions& opts);

}  // namespace vuzel
