/*
 * Chooses a decoder by the leading bytes of the data and an encoder by the file extension.
 * DecodeImageFile loads the file through readWhole and passes the bytes to DecodeImage, so a
 * misnamed file still decodes by its content. encodeImage works in the other direction, writing to
 * the sink it receives.
 */
#include "images/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "images/codec_internal.h"
#include "util/strings.h"

namespace vuzel {

namespace {

bool startsWith(std::string_view data, std::string_view magic) {
  return data.size() >= magic.size() && data.substr(0, magic.size()) == magic;
}

// Closes the descriptor on every way out of its scope, including the early error returns.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> readWhole(int fd, const std::string& path) {
  struct stat st {};
  // Querying the open descriptor rather than the path ties the checks to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) return Error::FromErrno("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Errorf("read {}: not a regular file", path);
  // Checked before the buffer is sized, so an oversized file costs no memory.
  if (uint64_t(st.st_size) > kMaxEncodedImageBytes) {
    return Errorf("ファイルが大きすぎます: {} バイト (上限 {} バイト)", st.st_size,
                  kMaxEncodedImageBytes);
  }
  std::string data;
  try {
    data.resize(size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    return Errorf("ファイル用のメモリを確保できません: {} バイト", st.st_size);
  }
  size_t got = 0;
  // A read may deliver less than asked, hence the loop. Its bound is the size taken above, so
  // bytes appended to the file meanwhile are ignored.
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read", path, errno);
    if (n == 0) break;  // shrank while we read: decode what is there
    got += size_t(n);
  }
  data.resize(got);
  return data;
}

}  // namespace

ImageFormat SniffImageFormat(std::string_view data) {
  if (startsWith(data, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (startsWith(data, "\xff\xd8")) return ImageFormat::kJpeg;
  if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) return ImageFormat::kGif;
  // RIFF is a container shared with other formats, so the type at bytes 8 to 11 decides. The
  // length test comes first because substr throws when its start lies past the end.
  if (data.size() >= 12 && startsWith(data, "RIFF") && data.substr(8, 4) == "WEBP") {
    return ImageFormat::kWebP;
  }
  return ImageFormat::kUnknown;
}

Result<Image> DecodeImage(std::string_view data) {
  switch (SniffImageFormat(data)) {
    case ImageFormat::kPng:
      return DecodePNG(data);
    case ImageFormat::kJpeg:
      return DecodeJPEG(data);
    case ImageFormat::kGif:
      return DecodeGIF(data);
    case ImageFormat::kWebP:
      return DecodeWebP(data);
    case ImageFormat::kUnknown:
      break;
  }
  return Error("image: unknown format");
}

Result<Image> DecodeImageFile(const std::string& path) {
  std::string data;
  {
    // The inner scope ends before decoding, so the descriptor is not held during that work.
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
      Error cause = Error::FromErrno("open", path, errno);
      return Wrapf(cause, "ファイルを開けません: {}", cause.message());
    }
    Result<std::string> read = readWhole(file.fd, path);
    if (!read.ok()) {
      return Wrapf(read.error(), "画像のデコードに失敗しました: {}", read.error().message());
    }
    data = std::move(read).value();
  }
  Result<Image> img = DecodeImage(data);
  if (!img.ok()) {
    return Wrapf(img.error(), "画像のデコードに失敗しました: {}", img.error().message());
  }
  return img;
}

Status encodeImage(ImageSink& out, const Image& img, std::string_view ext) {
  // The extension must include its dot: ".JPG" matches after lowering, while "jpg" ends in the
  // error, which quotes the text as given.
  const std::string lower = ToLowerASCII(ext);
  if (lower == ".jpg" || lower == ".jpeg") return EncodeJPEG(out, img, kJpegQuality);
  if (lower == ".png") return EncodePNG(out, img);
  if (lower == ".gif") return EncodeGIF(out, img);
  if (lower == ".webp") return EncodeWebP(out, img, WebPSettings{});
  return Errorf("未対応の画像形式です: {}", ext);
}

}  // namespace vuzel
