// Animated GIF and WebP files turned frame by frame, so that a rotation keeps the whole animation
// (the still-image path decodes only the first frame).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// Whether the bytes are a GIF with more than one image, or a WebP with the animation flag.
bool IsAnimatedGIF(std::string_view data);
bool IsAnimatedWebP(std::string_view data);

// Every frame turned by `quarterTurns` clockwise quarter turns (0 to 3). GIF frames keep their
// colour tables, delays, disposal, transparency and the loop count, as the rotated index rasters
// need no new palette. WebP frames are composed on the canvas, turned and encoded again as a lossy
// animation (quality and method of the still encoder) with the frame times, loop count and
// background colour.
Result<std::string> RotateAnimatedGIF(std::string_view data, int quarterTurns);
Result<std::string> RotateAnimatedWebP(std::string_view data, int quarterTurns);

}  // namespace vuzel
