// Quarter turns and mirrors of an image (the file operation is Service::RotateImage).
#pragma once

#include "base/error.h"
#include "media/image.h"

namespace vuzel {

// New images turned 90 degrees clockwise, 180 degrees, and 90 degrees counter-clockwise.
Result<Image> Rotate90(const Image& src);
Result<Image> Rotate180(const Image& src);
Result<Image> Rotate270(const Image& src);

// Turns by an angle of 0, 90, 180 or 270 after normalising it to 0..359 (so -90 is 270 and 450
// is 90); 0 gives the source back. Any other angle: "サポートされていない回転角度です (90, 180, 270
// のみ対応): <angle as given>".
Result<Image> Rotate(Image src, int angle);

// The clockwise quarter turns (0 to 3) of an angle, with Rotate's normalising and its refusal.
Result<int> QuarterTurns(int angle);

// Puts the pixels upright for an EXIF orientation value (1..8; anything else leaves the image as
// it is).
Result<Image> ApplyExifOrientation(Image src, int orientation);

}  // namespace vuzel
