// Small JPEG previews of library images for the grid and the viewer. Each format is decoded at
// reduced size where its library can (JPEG: libjpeg-turbo's scaled decoding; WebP: libwebp's
// scaled decoding), PNG and GIF row by row into an area-averaging scaler; the result is turned
// upright by its EXIF orientation, laid on white where it is transparent, and encoded as JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vuzel {

struct ThumbnailOptions {
  int maxSide = 320;  // long side of the result; smaller images keep their size
  int quality = 80;   // JPEG quality of the result
};

// An 8-bit RGB image, rows top to bottom without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The thumbnail of an image given as its file's bytes (PNG, JPEG, GIF or WebP, recognised by
// content). Damaged, unsupported or oversized images give an error; nothing is ever partly
// written.
Result<std::string> MakeThumbnail(std::string_view fileBytes, const ThumbnailOptions& opts);

// The same for a file on disk (read whole: image files are a few megabytes).
Result<std::string> MakeThumbnailFromFile(const std::string& path, const ThumbnailOptions& opts);

// The decoded, scaled and upright pixels before JPEG encoding (for tests and benchmarks).
Result<RgbImage> DecodeThumbnailPixels(std::string_view fileBytes, const ThumbnailOptions& opts);

// The EXIF orientation (1 to 8) of an image file's bytes; 1 when it has none or it is unreadable.
int ReadOrientation(std::string_view fileBytes);

// `image` turned as the EXIF orientation says (2 to 8; anything else leaves it as it is).
RgbImage ApplyOrientation(const RgbImage& image, int orientation);

}  // namespace vuzel
