#include "media/rotate.h"

#include <algorithm>
#include <cstring>

namespace vuzel {

namespace {

// Every quarter turn and mirror is a linear map of pixel positions: source (x, y) lands at index
// offset + x * stepX + y * stepY of the destination. Pixels move as 32-bit words in square tiles,
// so neither image is walked against its rows for long.
Result<Image> remap(const Image& src, bool swapSides, int64_t offset, int64_t stepX,
                    int64_t stepY) {
  Result<Image> dst = swapSides ? Image::Create(src.Height(), src.Width())
                                : Image::Create(src.Width(), src.Height());
  if (!dst.ok()) return dst;
  constexpr int kTile = 64;
  const int w = src.Width(), h = src.Height();
  uint8_t* out = dst->Pix();
  for (int ty = 0; ty < h; ty += kTile) {
    const int yEnd = std::min(h, ty + kTile);
    for (int tx = 0; tx < w; tx += kTile) {
      const int xEnd = std::min(w, tx + kTile);
      for (int y = ty; y < yEnd; ++y) {
        const uint8_t* s = src.At(tx, y);
        int64_t d = offset + int64_t(tx) * stepX + int64_t(y) * stepY;
        for (int x = tx; x < xEnd; ++x, s += 4, d += stepX) {
          std::memcpy(out + d * 4, s, 4);
        }
      }
    }
  }
  return dst;
}

}  // namespace

Result<Image> Rotate90(const Image& src) {
  const int64_t h = src.Height();
  return remap(src, true, h - 1, h, -1);
}

Result<Image> Rotate180(const Image& src) {
  const int64_t w = src.Width(), h = src.Height();
  return remap(src, false, w * h - 1, -1, -w);
}

Result<Image> Rotate270(const Image& src) {
  const int64_t w = src.Width(), h = src.Height();
  return remap(src, true, (w - 1) * h, -h, 1);
}

Result<int> QuarterTurns(int angle) {
  const int normal = ((angle % 360) + 360) % 360;
  if (normal % 90 != 0) {
    return Errorf("サポートされていない回転角度です (90, 180, 270 のみ対応): {}", angle);
  }
  return normal / 90;
}

Result<Image> Rotate(Image src, int angle) {
  Result<int> turns = QuarterTurns(angle);
  if (!turns.ok()) return turns.error();
  switch (*turns) {
    case 1:
      return Rotate90(src);
    case 2:
      return Rotate180(src);
    case 3:
      return Rotate270(src);
    default:
      return src;
  }
}

Result<Image> ApplyExifOrientation(Image src, int orientation) {
  const int64_t w = src.Width(), h = src.Height();
  switch (orientation) {
    case 2:  // mirrored left to right
      return remap(src, false, w - 1, -1, w);
    case 3:
      return Rotate180(src);
    case 4:  // mirrored top to bottom
      return remap(src, false, (h - 1) * w, 1, -w);
    case 5:  // transposed
      return remap(src, true, 0, h, 1);
    case 6:
      return Rotate90(src);
    case 7:  // transposed across the other diagonal
      return remap(src, true, w * h - 1, -h, -1);
    case 8:
      return Rotate270(src);
    default:
      return src;
  }
}

}  // namespace vuzel
