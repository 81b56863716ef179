// Padding an image with a coloured (or transparent) border to an aspect ratio or a canvas size.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "media/image.h"

namespace vuzel {

struct ParsedColor {
  uint8_t R = 255, G = 255, B = 255, A = 255;
  bool Ok = false;
};

// "", "transparent" and "none" give transparent black; otherwise "#"-optional hex in the forms
// rgb, rgba, rrggbb and rrggbbaa (case and surrounding space ignored). Anything else: Ok false.
ParsedColor ParseHexColor(std::string_view text);

struct PadLayout {
  int64_t CanvasWidth = 0;
  int64_t CanvasHeight = 0;
  int64_t X = 0;  // where the image's top-left corner lands on the canvas (negative when cut)
  int64_t Y = 0;
};

// The canvas for an image: the target size when both parts are above 0, otherwise the smallest
// canvas of the ratio (16:9 when a part is 0 or below) that holds the image. The image is
// centred, then moved to one edge by "top", "bottom", "left" or "right" (any case).
Result<PadLayout> CalculatePaddedDimensions(int64_t width, int64_t height, int64_t targetWidth,
                                            int64_t targetHeight, std::string_view position,
                                            double ratioWidth, double ratioHeight);

// The canvas filled with `background` (replacing), with `src` drawn at (x, y) over it by
// source-over compositing in straight alpha.
Result<Image> ComposePadded(const Image& src, const PadLayout& layout,
                            const ParsedColor& background);

}  // namespace vuzel
