/*
 * Checks whitening settings one range at a time and reports the first that fails, with the
 * offending value in the message.
 */
#include "images/whiten.h"

#include <cmath>

#include "util/number_format.h"

namespace vuzel {

Status WhitenOptions::Validate() const {
  if (WhitePoint < 1 || WhitePoint > 255) {
    return Errorf("白点は 1〜255 の範囲で指定してください: {}", WhitePoint);
  }
  if (BlackPoint < 0 || BlackPoint > 254) {
    return Errorf("黒点は 0〜254 の範囲で指定してください: {}", BlackPoint);
  }
  if (BlackPoint >= WhitePoint) {
    return Errorf("黒点 ({}) は白点 ({}) より小さくしてください", BlackPoint, WhitePoint);
  }
  // NaN compares false with both limits, so without isfinite it would pass.
  if (!std::isfinite(Gamma) || Gamma < 0.2 || Gamma > 3.0) {
    return Errorf("ガンマは 0.2〜3.0 の範囲で指定してください: {}", FormatFloatG(Gamma));
  }
  if (Strength < 1 || Strength > 100) {
    return Errorf("強さは 1〜100 の範囲で指定してください: {}", Strength);
  }
  return Ok();
}

}  // namespace vuzel
