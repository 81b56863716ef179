/*
 * Recognises an image format by its first bytes, sends the data to the matching decoder and
 * chooses an encoder by file extension. Decoders push their pixels into a RowSink: Begin announces
 * the format, then rows or a whole frame are filled in. An OrientedSink stands between the decoder
 * and the real sink to add the orientation read separately from the data, and ImageRows collects
 * the pixels and turns them upright in Finish. From a file, PNG and GIF are streamed, while JPEG
 * and WebP are read into memory first.
 */
#include "media/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "base/strings.h"
#include "media/codec_internal.h"
#include "media/exif_orientation.h"
#include "media/image_header.h"
#include "media/rotate.h"

namespace vuzel {

namespace {

bool startsWith(std::string_view data, std::string_view magic) {
  return data.size() >= magic.size() && data.substr(0, magic.size()) == magic;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    // A negative descriptor comes from a failed open and has nothing to close.
    if (fd >= 0) ::close(fd);
  }
};

// Passes everything on, with the file's orientation in the format.
class OrientedSink : public RowSink {
 public:
  // Keeps only a reference, so the inner sink must outlive this one.
  OrientedSink(RowSink& inner, int orientation) : inner_(inner), orientation_(orientation) {}
  Result<int> Begin(const RowFormat& format) override {
    // The format arrives as const, so the orientation is set on a copy.
    RowFormat f = format;
    f.orientation = orientation_;
    return inner_.Begin(f);
  }
  uint8_t* Row(int y) override { return inner_.Row(y); }
  void RowDone(int y) override { inner_.RowDone(y); }
  uint8_t* Frame() override { return inner_.Frame(); }

 private:
  RowSink& inner_;
  int orientation_;
};

// The rows decoded straight into an Image, turned upright at the end.
class ImageRows : public RowSink {
 public:
  Result<int> Begin(const RowFormat& format) override {
    Result<Image> img = Image::Create(format.rows.width, format.rows.height);
    if (!img.ok()) return img.error();
    img_ = std::move(img).value();
    orientation_ = format.orientation;
    return 4;
  }
  // Row and Frame point into the image itself, so the decoder writes in place and RowDone has
  // nothing left to do. Both are of use only after Begin has created the image.
  uint8_t* Row(int y) override { return img_.Row(y); }
  void RowDone(int) override {}
  uint8_t* Frame() override { return img_.Pix(); }

  // Takes the decoder's status so that a failure discards the pixels decoded so far. It moves the
  // image out and is therefore called once, at the end.
  Result<Image> Finish(Status decoded) {
    if (!decoded) return decoded.error();
    // Catches a decoder that reports success without having called Begin.
    if (img_.Empty()) return Error("image: no pixels");
    return ApplyExifOrientation(std::move(img_), orientation_);
  }

 private:
  Image img_;
  // In Exif, 1 means that the image is already upright.
  int orientation_ = 1;
};

Status decodeMemory(ImageFormat format, std::string_view data, const DecodeRequest& request,
                    RowSink& sink) {
  // PNG and GIF decoders read from a ByteSource, so the memory is wrapped in one; the other two
  // take the bytes as they are.
  switch (format) {
    case ImageFormat::kPng: {
      MemorySource in(data);
      return DecodePNG(in, request, sink);
    }
    case ImageFormat::kJpeg:
      return DecodeJPEG(data, request, sink);
    case ImageFormat::kGif: {
      MemorySource in(data);
      return DecodeGIF(in, request, sink);
    }
    case ImageFormat::kWebP:
      return DecodeWebP(data, request, sink);
    case ImageFormat::kUnknown:
      break;
  }
  return Error("image: unknown format");
}

// Reads a file front to back through a buffer, remembering the first read failure.
class FdSource : public ByteSource {
 public:
  FdSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // Goes on until n bytes are delivered, the file ends or a read fails. A request for 100000 bytes
  // takes 65536 from the first fill and 34464 from the second. A short count may mean the end or a
  // failure, and error() tells which.
  size_t Read(void* buf, size_t n) override {
    auto* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
      if (pos_ == len_ && !fill()) break;
      const size_t k = std::min(n - done, len_ - pos_);
      std::memcpy(out + done, buf_ + pos_, k);
      pos_ += k;
      done += k;
    }
    return done;
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  bool fill() {
    // After a failure no further read is tried, so the first error is the one that is kept.
    if (error_) return false;
    for (;;) {
      const ssize_t n = ::read(fd_, buf_, sizeof buf_);
      // A read interrupted by a signal has failed in no lasting way and is repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = Error::FromErrno("read", path_, errno);
      pos_ = 0;
      // On end or failure the length becomes 0 along with the position, so the buffer counts as
      // used up and Read stops.
      len_ = n > 0 ? size_t(n) : 0;
      return len_ > 0;
    }
  }

  int fd_;
  std::string path_;
  uint8_t buf_[64 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
  std::optional<Error> error_;
};

// The whole file from the current position, for the decoders that need it in memory.
Result<LargeBuffer> readRest(int fd, const std::string& path, size_t size) {
  // The size is checked before the allocation. PNG and GIF files are streamed and do not pass
  // through this limit.
  if (size > kMaxEncodedImageBytes) {
    return Errorf("ファイルが大きすぎます: {} バイト (上限 {} バイト)", size,
                  kMaxEncodedImageBytes);
  }
  Result<LargeBuffer> data = LargeBuffer::Allocate(size);
  if (!data.ok()) return data;
  size_t got = 0;
  // One read may return fewer bytes than asked for, so it is repeated until the buffer is full.
  // Bytes added to the file after its size was taken are not read.
  while (got < data->size()) {
    const ssize_t n = ::read(fd, data->data() + got, data->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read", path, errno);
    if (n == 0) break;  // shrank while we read: decode what is there
    got += size_t(n);
  }
  // Cuts the buffer to what was really read, so no unfilled bytes reach the decoder.
  data->Truncate(got);
  return data;
}

Result<Image> decodeOpenFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::FromErrno("stat", path, errno);
  // Pipes, directories and devices are refused, because the size from fstat and the reads at fixed
  // offsets need a regular file.
  if (!S_ISREG(st.st_mode)) return Errorf("read {}: not a regular file", path);
  char head[12];
  // pread leaves the file position at 0, where the decoder's own reading must begin. Twelve bytes
  // are as many as SniffImageFormat looks at, and a shorter file simply gives fewer.
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 0) return Error::FromErrno("read", path, errno);
  const ImageFormat format = SniffImageFormat(std::string_view(head, size_t(n)));
  if (format == ImageFormat::kUnknown) return Error("image: unknown format");
  // Read with pread, apart from the decoder's own position in the file.
  FdReader header(fd, uint64_t(st.st_size));
  ImageRows rows;
  OrientedSink sink(rows, ReadOrientation(header));
  if (format == ImageFormat::kPng || format == ImageFormat::kGif) {
    FdSource in(fd, path);
    Status s = format == ImageFormat::kPng ? DecodePNG(in, {}, sink) : DecodeGIF(in, {}, sink);
    // A decoder sees a failed read only as input that ends too early, so the read error, which
    // names the real cause, is returned in its place.
    if (!s && in.error()) return *in.error();
    return rows.Finish(s);
  }
  Result<LargeBuffer> data = readRest(fd, path, size_t(st.st_size));
  if (!data.ok()) return data.error();
  const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  return rows.Finish(decodeMemory(format, bytes, {}, sink));
}

}  // namespace

ImageFormat SniffImageFormat(std::string_view data) {
  if (startsWith(data, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (startsWith(data, "\xff\xd8")) return ImageFormat::kJpeg;
  if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) return ImageFormat::kGif;
  // A RIFF file carries its size in bytes 4 to 7 and its kind in bytes 8 to 11, so "RIFF" alone
  // would also match other kinds such as WAV.
  if (data.size() >= 12 && startsWith(data, "RIFF") && data.substr(8, 4) == "WEBP") {
    return ImageFormat::kWebP;
  }
  return ImageFormat::kUnknown;
}

// Shrinks to the longer side and never enlarges. 4000 x 3000 within 1000 has scale 0.25 and gives
// 1000 x 750. For 5000 x 2 within 100 the height would round to 0 and is raised to 1.
PixelSize FitWithin(int width, int height, int maxSide) {
  if (width <= maxSide && height <= maxSide) return {width, height};
  const double scale = static_cast<double>(maxSide) / std::max(width, height);
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

// Gives a decoder one block for the whole picture: the sink's own frame if it offers one,
// otherwise a buffer held here. The sink is kept by pointer and must outlive the result.
Result<WholeFrame> WholeFrame::For(RowSink& sink, PixelSize size, int channels) {
  WholeFrame f;
  f.sink_ = &sink;
  f.stride_ = size_t(size.width) * size_t(channels);
  f.height_ = size.height;
  f.data_ = sink.Frame();
  if (f.data_ != nullptr) return f;
  // One side is widened to 64 bits before multiplying, so the product cannot overflow int. The
  // limit applies only when a buffer must be allocated here.
  if (int64_t(size.width) * size.height > kMaxHeldPixels) {
    return ImageTooLargeError(size.width, size.height);
  }
  Result<LargeBuffer> buf = LargeBuffer::Allocate(f.byteSize());
  if (!buf.ok()) return buf.error();
  f.own_ = std::move(buf).value();
  f.data_ = f.own_.data();
  return f;
}

// To be called once the whole frame is decoded. Rows go out from top to bottom; if the sink's own
// frame was used, the pixels are already in place and only RowDone is called.
void WholeFrame::Deliver() {
  for (int y = 0; y < height_; ++y) {
    if (own_.data() != nullptr) std::memcpy(sink_->Row(y), data_ + stride_ * size_t(y), stride_);
    sink_->RowDone(y);
  }
}

// Leaves the pixels as they are stored: the sink learns the orientation in Begin and has to apply
// it itself, unlike DecodeImage, where Finish does the turning.
Status DecodeRows(std::string_view data, const DecodeRequest& request, RowSink& sink) {
  OrientedSink oriented(sink, ReadOrientation(data));
  return decodeMemory(SniffImageFormat(data), data, request, oriented);
}

Result<Image> DecodeImage(std::string_view data) {
  ImageRows rows;
  OrientedSink sink(rows, ReadOrientation(data));
  return rows.Finish(decodeMemory(SniffImageFormat(data), data, {}, sink));
}

Result<Image> DecodeImageFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from being passed on to programs started meanwhile, and
  // FdCloser closes it on every return.
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    Error cause = Error::FromErrno("open", path, errno);
    return Wrapf(cause, "ファイルを開けません: {}", cause.message());
  }
  Result<Image> img = decodeOpenFile(file.fd, path);
  if (!img.ok()) {
    return Wrapf(img.error(), "画像のデコードに失敗しました: {}", img.error().message());
  }
  return img;
}

// The extension includes its dot and may be in any case, so ".JPG" is accepted and "jpg" is
// refused.
Status encodeImage(ImageSink& out, const Image& img, std::string_view ext) {
  const std::string lower = ToLowerASCII(ext);
  if (lower == ".jpg" || lower == ".jpeg") return EncodeJPEG(out, img, kJpegQuality);
  if (lower == ".png") return EncodePNG(out, img);
  if (lower == ".gif") return EncodeGIF(out, img);
  if (lower == ".webp") return EncodeWebP(out, img, WebPSettings{});
  return Errorf("未対応の画像形式です: {}", ext);
}

}  // namespace vuzel
