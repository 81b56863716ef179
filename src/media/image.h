// A decoded image: 8-bit red, green, blue and alpha per pixel (straight, not premultiplied),
// rows top to bottom without padding. Every decoder produces this form and every encoder takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/error.h"

namespace vuzel {

// No decoded image or canvas may hold more pixels than this (480 MB of pixel data): enough for
// 100-megapixel photos, and small enough that a header declaring an absurd size is refused
// before anything is allocated.
inline constexpr int64_t kMaxImagePixels = 120'000'000;

// Unmaps a LargeBuffer's mapping.
struct MappingFree {
  void* mapping = nullptr;
  size_t mappingSize = 0;
  void operator()(uint8_t* data) const;
};

// Uninitialised bytes, returned to the system when the buffer goes. Small ones come from the heap
// (a fresh mapping per thumbnail-sized image costs page faults); large ones get an anonymous
// mapping of their own, aligned for transparent huge pages: touching hundreds of megabytes one
// 4 KiB page fault at a time costs more than decoding them. Holds pixels, whole encoded files and
// encoder output.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  LargeBuffer(LargeBuffer&& other) noexcept
      : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  // Fails with "メモリを確保できません: <n> バイト" when the mapping cannot be made.
  static Result<LargeBuffer> Allocate(size_t bytes);

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  // Forgets the bytes past `n` (the memory stays mapped until the buffer goes).
  void Truncate(size_t n) { size_ = n < size_ ? n : size_; }

 private:
  std::unique_ptr<uint8_t[], MappingFree> data_;
  size_t size_ = 0;
};

class Image {
 public:
  Image() = default;
  // A moved-from image is empty.
  Image(Image&& other) noexcept
      : width_(std::exchange(other.width_, 0)),
        height_(std::exchange(other.height_, 0)),
        pix_(std::move(other.pix_)) {}
  Image& operator=(Image&& other) noexcept {
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pix_ = std::move(other.pix_);
    return *this;
  }
  // Copies are explicit (Clone): a stray copy of a 100-megapixel image is half a gigabyte.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // An uninitialised width x height image; fails with the size message beyond kMaxImagePixels or
  // when the memory is not there.
  static Result<Image> Create(int64_t width, int64_t height);
  // The same, filled with transparent black (fresh pixel memory is zero already).
  static Result<Image> CreateZeroed(int64_t width, int64_t height);

  Result<Image> Clone() const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  size_t Stride() const { return size_t(width_) * 4; }
  size_t ByteSize() const { return Stride() * size_t(height_); }
  uint8_t* Pix() { return pix_.data(); }
  const uint8_t* Pix() const { return pix_.data(); }
  uint8_t* Row(int y) { return Pix() + Stride() * size_t(y); }
  const uint8_t* Row(int y) const { return Pix() + Stride() * size_t(y); }
  uint8_t* At(int x, int y) { return Row(y) + size_t(x) * 4; }
  const uint8_t* At(int x, int y) const { return Row(y) + size_t(x) * 4; }

  // True when no pixel has an alpha below 255.
  bool IsOpaque() const;

 private:
  int width_ = 0;
  int height_ = 0;
  LargeBuffer pix_;
};

// The refusal for a size beyond the budget (also for a header that declares one).
Error ImageTooLargeError(int64_t width, int64_t height);
// Fails with ImageTooLargeError unless 0 < width, height and width x height <= kMaxImagePixels.
Status CheckImageSize(int64_t width, int64_t height);

}  // namespace vuzel
