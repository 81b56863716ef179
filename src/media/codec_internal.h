// The per-format decoders behind DecodeImage and DecodeImageFile. PNG and GIF read their input
// as a stream (their files are often as large as the pixels); JPEG and WebP need it whole.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "media/image.h"

namespace vuzel {

// Sequential reads of encoded data.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes; fewer only at the end of the data or after a read failure.
  virtual size_t Read(void* buf, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  size_t Read(void* buf, size_t n) override {
    const size_t k = n < data_.size() - pos_ ? n : data_.size() - pos_;
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

Result<Image> DecodePNG(ByteSource& in);
Result<Image> DecodeGIF(ByteSource& in);
Result<Image> DecodeJPEG(std::string_view data);
Result<Image> DecodeWebP(std::string_view data);

}  // namespace vuzel
