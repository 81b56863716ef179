// Decoding PNG, JPEG, GIF and WebP (recognised by content) into the common RGBA form, and encoding
// that form by file extension with the program's fixed settings. No metadata is carried over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "media/image.h"

namespace vuzel {

enum class ImageFormat { kUnknown, kPng, kJpeg, kGif, kWebP };

// The format by the leading bytes.
ImageFormat SniffImageFormat(std::string_view data);

// Decodes a whole encoded file held in memory. GIF gives its first frame on the logical screen.
// The pixels are turned upright by the file's EXIF orientation (ReadOrientation's rule, the one the
// browser shows the file by); the block itself is dropped, so a written file carries the turn in
// its pixels. Sizes beyond kMaxImagePixels are refused from the header, before the pixels are
// allocated.
Result<Image> DecodeImage(std::string_view data);

// JPEG and WebP files larger than this are not read into memory for decoding (PNG and GIF are
// read as streams).
inline constexpr size_t kMaxEncodedImageBytes = size_t{1} << 30;

// Decodes the file at `path`. An open failure reads "ファイルを開けません: <cause>"; a read or
// decode failure "画像のデコードに失敗しました: <cause>". The file is closed once decoded.
Result<Image> DecodeImageFile(const std::string& path);

// ---- Decoding row by row, reduced where the format can do it cheaply (previews) ----

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The size whose long side is at most `maxSide`, the aspect kept (rounded to the nearest pixel,
// at least 1), never enlarged.
PixelSize FitWithin(int width, int height, int maxSide);

struct DecodeRequest {
  // Above zero: the caller will bring the picture down to FitWithin(maxSide) itself, so a decoder
  // that can decode reduced does (JPEG by DCT scaling to the smallest eighth not below that size,
  // WebP by its scaler to exactly that size); PNG and GIF come at full size.
  int maxSide = 0;
  // For showing rather than editing: JPEG's fast transform and plain upsampling, and damage that
  // still leaves a picture (a cut JPEG, a wrong PNG checksum) is shown as it is, as in a browser.
  bool preview = false;
};

struct RowFormat {
  PixelSize stored;     // the picture in the file (the logical screen of a GIF)
  PixelSize rows;       // the rows to come: `stored` or reduced from it
  bool alpha = true;    // the rows can be transparent; when false the sink may take RGB
  int orientation = 1;  // the EXIF orientation that puts the rows upright (ReadOrientation's)
};

// Takes decoded rows, top to bottom, each written by the decoder into the memory Row gives.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Before the first row. Answers the bytes per pixel wanted: 4 (RGBA, straight alpha) or, only
  // when `format.alpha` is false, 3 (RGB). A failure ends the decode with it.
  virtual Result<int> Begin(const RowFormat& format) = 0;
  // The memory of row y, asked for in order.
  virtual uint8_t* Row(int y) = 0;
  // Row y is written.
  virtual void RowDone(int y) = 0;
  // The whole picture's memory when the sink keeps all rows one after the other (Row(y) is
  // Frame() + y * stride): decoders that fill a picture at once then write there directly.
  virtual uint8_t* Frame() { return nullptr; }
};

// Decodes a file held in memory into `sink`, recognising the format by content. The rows come as
// stored; RowFormat::orientation says how to turn them.
Status DecodeRows(std::string_view data, const DecodeRequest& request, RowSink& sink);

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
