// The per-format decoders behind DecodeImage, DecodeImageFile and DecodeRows. PNG and GIF read
// their input as a stream (their files are often as large as the pixels); JPEG and WebP need it
// whole. Each hands its rows to a RowSink, as stored (the caller's sink turns them).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "media/codec.h"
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

// A picture that a decoder must fill whole before handing it on (an interlaced PNG, a WebP): the
// sink's own frame when it keeps one, else a buffer of at most kMaxHeldPixels whose rows are then
// handed over one by one.
inline constexpr int64_t kMaxHeldPixels = int64_t{64} << 20;

class WholeFrame {
 public:
  static Result<WholeFrame> For(RowSink& sink, PixelSize size, int channels);
  uint8_t* data() { return data_; }
  size_t stride() const { return stride_; }
  size_t byteSize() const { return stride_ * size_t(height_); }
  // Hands every row to the sink.
  void Deliver();

 private:
  RowSink* sink_ = nullptr;
  LargeBuffer own_;
  uint8_t* data_ = nullptr;
  size_t stride_ = 0;
  int height_ = 0;
};

Status DecodePNG(ByteSource& in, const DecodeRequest& request, RowSink& sink);
Status DecodeGIF(ByteSource& in, const DecodeRequest& request, RowSink& sink);
Status DecodeJPEG(std::string_view data, const DecodeRequest& request, RowSink& sink);
Status DecodeWebP(std::string_view data, const DecodeRequest& request, RowSink& sink);

}  // namespace vuzel
