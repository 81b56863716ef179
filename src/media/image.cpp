#include "media/image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vuzel {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void MappingFree::operator()(uint8_t* data) const {
  if (mapping == nullptr) {
    std::free(data);
    return;
  }
  ::munmap(mapping, mappingSize);
}

Result<LargeBuffer> LargeBuffer::Allocate(size_t bytes) {
  if (bytes < kHugePage) {
    // Small buffers (thumbnails, rows) come from the heap, which hands freed memory out again:
    // a fresh mapping costs a page fault for every page touched.
    auto* data = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1)));
    if (data == nullptr) return Errorf("メモリを確保できません: {} バイト", bytes);
    LargeBuffer buf;
    buf.data_ = std::unique_ptr<uint8_t[], MappingFree>(data, MappingFree{});
    buf.size_ = bytes;
    return buf;
  }
  // Aligned for transparent huge pages: one extra huge page leaves room to align.
  const size_t mappingSize = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  void* mapping =
      ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return Errorf("メモリを確保できません: {} バイト", bytes);
  auto* data = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~uintptr_t{kHugePage - 1});
  ::madvise(data, bytes, MADV_HUGEPAGE);
  LargeBuffer buf;
  buf.data_ = std::unique_ptr<uint8_t[], MappingFree>(data, MappingFree{mapping, mappingSize});
  buf.size_ = bytes;
  return buf;
}

Error ImageTooLargeError(int64_t width, int64_t height) {
  return Errorf("画像が大きすぎます: {}x{} (上限 {} ピクセル)", width, height, kMaxImagePixels);
}

Status CheckImageSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return Errorf("無効な画像解像度です: {}x{}", width, height);
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return ImageTooLargeError(width, height);
  }
  return Ok();
}

Result<Image> Image::Create(int64_t width, int64_t height) {
  if (Status s = CheckImageSize(width, height); !s) return s.error();
  Result<LargeBuffer> pixels = LargeBuffer::Allocate(size_t(width * height) * 4);
  if (!pixels.ok()) return Errorf("画像用のメモリを確保できません: {}x{}", width, height);
  Image img;
  img.pix_ = std::move(pixels).value();
  img.width_ = int(width);
  img.height_ = int(height);
  return img;
}

Result<Image> Image::CreateZeroed(int64_t width, int64_t height) {
  Result<Image> img = Create(width, height);
  // Fresh anonymous mappings are zeroed already; heap memory is not.
  if (img.ok() && img->ByteSize() < kHugePage) std::memset(img->Pix(), 0, img->ByteSize());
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
  const uint8_t* p = Pix();
  // AND over the alpha bytes, checked once per block of pixels.
  uint8_t all = 255;
  for (size_t i = 0; i < n; ++i) {
    all &= p[i * 4 + 3];
    if ((i & 4095) == 4095 && all != 255) return false;
  }
  return all == 255;
}

}  // namespace vuzel
