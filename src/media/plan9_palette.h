// The fixed 256-colour Plan 9 palette and Floyd-Steinberg error diffusion onto it: how an image
// without a palette of its own is reduced to GIF's 256 colours.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "base/error.h"
#include "media/image.h"

namespace vuzel {

struct PaletteColor {
  uint8_t R, G, B;
  bool operator==(const PaletteColor&) const = default;
};

const std::array<PaletteColor, 256>& Plan9Palette();

// The index of the palette colour nearest to (r, g, b) in squared RGB distance; the lowest index
// wins a tie.
uint8_t NearestPlan9Index(int r, int g, int b);

// Reduces the image row by row, handing each row of palette indices to `row` (which may stop the
// walk with a failure). Pixels are taken as they look over black; the quantisation error of each
// pixel goes 7/16 right, 3/16 down-left, 5/16 down and 1/16 down-right.
Status DitherToPlan9(const Image& img, const std::function<Status(const uint8_t* indices)>& row);

}  // namespace vuzel
