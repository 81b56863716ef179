// Decoding PNG, JPEG, GIF and WebP (recognised by content) into the common RGBA form, and encoding
// that form by file extension with the program's fixed settings. No metadata is carried over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "media/image.h"

namespace vuzel {

enum class ImageFormat { kUnknown, kPng, kJpeg, kGif, kWebP };

// The format by the leading bytes.
ImageFormat SniffImageFormat(std::string_view data);

// Decodes a whole encoded file held in memory. GIF gives its first frame on the logical screen;
// JPEG pixels are turned upright by the EXIF orientation (the block itself is dropped, so the
// written file must carry the turn in its pixels). Sizes beyond kMaxImagePixels are refused from
// the header, before the pixels are allocated.
Result<Image> DecodeImage(std::string_view data);

// JPEG and WebP files larger than this are not read into memory for decoding (PNG and GIF are
// read as streams).
inline constexpr size_t kMaxEncodedImageBytes = size_t{1} << 30;

// Decodes the file at `path`. An open failure reads "ファイルを開けません: <cause>"; a read or
// decode failure "画像のデコードに失敗しました: <cause>". The file is closed once decoded.
Result<Image> DecodeImageFile(const std::string& path);

// Where encoders write.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  virtual Status Write(const void* data, size_t n) = 0;
};

// Collects the bytes in memory (tests, small answers).
class StringSink : public ImageSink {
 public:
  Status Write(const void* data, size_t n) override {
    out_.append(static_cast<const char*>(data), n);
    return Ok();
  }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

// JPEG quality used by encodeImage.
inline constexpr int kJpegQuality = 95;
// Lossy WebP settings used by encodeImage; the lossless effort of WebP conversion.
inline constexpr int kWebPQuality = 85;
inline constexpr int kWebPMethod = 4;
inline constexpr int kWebPLosslessEffort = 75;
// WebP cannot hold an image wider or taller than this.
inline constexpr int kWebPMaxDimension = 16383;

struct WebPSettings {
  bool Lossless = false;
  int Quality = kWebPQuality;  // lossy quality 0..100
};

// Encodes by the extension (dot included, any case): ".jpg"/".jpeg" JPEG quality 95, ".png" PNG
// at the default compression, ".gif" GIF on the Plan 9 palette with Floyd-Steinberg diffusion,
// ".webp" lossy WebP quality 85 method 4. Anything else: "未対応の画像形式です: <ext>".
Status encodeImage(ImageSink& out, const Image& img, std::string_view ext);

Status EncodeJPEG(ImageSink& out, const Image& img, int quality);
Status EncodePNG(ImageSink& out, const Image& img);
Status EncodeGIF(ImageSink& out, const Image& img);
Status EncodeWebP(ImageSink& out, const Image& img, const WebPSettings& settings);

}  // namespace vuzel
