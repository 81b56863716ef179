// Whitening: a levels curve that maps a white point to pure white and a black point to pure
// black, with a gamma between, blended with the original by a strength, optionally in grey.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "media/image.h"

namespace vuzel {

struct WhitenOptions {
  int WhitePoint = 230;
  int BlackPoint = 0;
  double Gamma = 1.0;
  int Strength = 100;
  bool Grayscale = false;
  bool AutoWhite = false;

  // The first failing range check, in the order white point, black point, their order, gamma,
  // strength.
  Status Validate() const;
};

// (299 R + 587 G + 114 B + 500) / 1000 in integers.
inline int Luma(int r, int g, int b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

// The levelled value of v: 0 at or below the black point, 255 at or above the white point,
// 255 * ((v - black) / (white - black))^(1 / gamma) between, rounded half away from zero.
uint8_t levelValue(int v, int whitePoint, int blackPoint, double gamma);

// (1 - s) * original + s * levelled, rounded half away from zero; s at or beyond 0 or 1 gives
// one of the two unchanged.
uint8_t blendChannel(int original, int levelled, double strength);

// The whitened image (the source's pixels are reused for it); alpha is kept.
Result<Image> ApplyWhiten(Image img, const WhitenOptions& options);

// The white point of the brightest dominant tone: the peak of a lightly smoothed luma histogram
// of the non-transparent pixels within 160..255, refined to its most frequent bin, minus 2.
Result<int> DetectAutoWhitePoint(const Image& img);

}  // namespace vuzel
