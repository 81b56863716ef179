/*
 * Creates, copies and inspects pixel buffers of four bytes per pixel. CreateZeroed and Clone both
 * obtain their buffer from Create, which runs CheckImageSize before allocating, so a refused size
 * never reaches the allocator.
 */
#include "images/image.h"

#include <cstring>
#include <new>

namespace vuzel {

Error ImageTooLargeError(int64_t width, int64_t height) {
  return Errorf("画像が大きすぎます: {}x{} (上限 {} ピクセル)", width, height, kMaxImagePixels);
}

Status CheckImageSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return Errorf("無効な画像解像度です: {}x{}", width, height);
  // Testing each side first keeps the product in range: two sides of at most 120,000,000 multiply
  // to no more than 1.44e16, which fits int64_t.
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return ImageTooLargeError(width, height);
  }
  return Ok();
}

Result<Image> Image::Create(int64_t width, int64_t height) {
  if (Status s = CheckImageSize(width, height); !s) return s.error();
  Image img;
  try {
    img.pix_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(width * height) * 4);
  } catch (const std::bad_alloc&) {
    return Errorf("画像用のメモリを確保できません: {}x{}", width, height);
  }
  img.width_ = int(width);
  img.height_ = int(height);
  return img;
}

Result<Image> Image::CreateZeroed(int64_t width, int64_t height) {
  Result<Image> img = Create(width, height);
  if (img.ok()) std::memset(img->Pix(), 0, img->ByteSize());
  return img;
}

Result<Image> Image::Clone() const {
  if (Empty()) return Image();
  Result<Image> copy = Create(width_, height_);
  if (copy.ok()) std::memcpy(copy->Pix(), Pix(), ByteSize());
  return copy;
}

bool Image::IsOpaque() const {
  const size_t n = size_t(width_) * size_t(height_);
  const uint8_t* p = pix_.get();
  // Branch-free AND over the alpha bytes, checked once per row-sized block.
  uint8_t all = 255;
  for (size_t i = 0; i < n; ++i) {
    all &= p[i * 4 + 3];
    // Tested once per 4096 pixels, so a transparent image is left early. A shorter last block is
    // settled by the final return, and an empty image counts as opaque.
    if ((i & 4095) == 4095 && all != 255) return false;
  }
  return all == 255;
}

}  // namespace vuzel
