// A decoded image: 8-bit red, green, blue and alpha per pixel (straight, not premultiplied),
// rows top to bottom without padding. Every decoder produces this form and every encoder takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/error.h"

namespace vuzel {

// No decoded image or canvas may hold more pixels than this (480 MB of pixel data): enough for
// 100-megapixel photos, and small enough that a header declaring an absurd size is refused
// before anything is allocated.
inline constexpr int64_t kMaxImagePixels = 120'000'000;

class Image {
 public:
  Image() = default;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;
  // Copies are explicit (Clone): a stray copy of a 100-megapixel image is half a gigabyte.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // An uninitialised width x height image; fails with the size message beyond kMaxImagePixels or
  // when the memory is not there.
  static Result<Image> Create(int64_t width, int64_t height);
  // The same, filled with transparent black.
  static Result<Image> CreateZeroed(int64_t width, int64_t height);

  Result<Image> Clone() const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  size_t Stride() const { return size_t(width_) * 4; }
  size_t ByteSize() const { return Stride() * size_t(height_); }
  uint8_t* Pix() { return pix_.get(); }
  const uint8_t* Pix() const { return pix_.get(); }
  uint8_t* Row(int y) { return pix_.get() + Stride() * size_t(y); }
  const uint8_t* Row(int y) const { return pix_.get() + Stride() * size_t(y); }
  uint8_t* At(int x, int y) { return Row(y) + size_t(x) * 4; }
  const uint8_t* At(int x, int y) const { return Row(y) + size_t(x) * 4; }

  // True when no pixel has an alpha below 255.
  bool IsOpaque() const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<uint8_t[]> pix_;
};

// The refusal for a size beyond the budget (also for a header that declares one).
Error ImageTooLargeError(int64_t width, int64_t height);
// Fails with ImageTooLargeError unless 0 < width, height and width x height <= kMaxImagePixels.
Status CheckImageSize(int64_t width, int64_t height);

}  // namespace vuzel
