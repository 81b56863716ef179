// Rotation of an image file in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/fs_ops.h"
#include "base/unique_fd.h"
#include "library/edit_paths.h"
#include "library/replace_file.h"
#include "library/service.h"
#include "media/animation.h"
#include "media/codec.h"
#include "media/rotate.h"

namespace vuzel {

namespace {

// The whole file when its content is a GIF or a WebP (the formats that animate), else nothing.
Result<std::optional<std::string>> readIfGIFOrWebP(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    Error cause = Error::FromErrno("open", path, errno);
    return Wrapf(cause, "ファイルを開けません: {}", cause.message());
  }
  struct stat st {};
  char head[12];
  const ssize_t n = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)
                        ? ::pread(fd.get(), head, sizeof head, 0)
                        : -1;
  // Anything unreadable here fails the same way in the still-image decoder, with its messages.
  if (n <= 0) return std::optional<std::string>();
  const ImageFormat format = SniffImageFormat(std::string_view(head, size_t(n)));
  if (format != ImageFormat::kGif && format != ImageFormat::kWebP) {
    return std::optional<std::string>();
  }
  if (size_t(st.st_size) > kMaxEncodedImageBytes) return std::optional<std::string>();
  Result<std::string> bytes = fsops::ReadFile(path);
  if (!bytes.ok()) {
    return Wrapf(bytes.error(), "画像のデコードに失敗しました: {}", bytes.error().message());
  }
  return std::optional<std::string>(std::move(bytes).value());
}

// The rotated file when it is an animation, nothing for a still image. An animation is written
// only in its own format: encoding it by another extension would keep one frame.
Result<std::optional<std::string>> rotateAnimation(const std::string& path, std::string_view ext,
                                                   int angle) {
  Result<std::optional<std::string>> bytes = readIfGIFOrWebP(path);
  if (!bytes.ok() || !*bytes) return bytes;
  const std::string& data = **bytes;
  const bool gif = SniffImageFormat(data) == ImageFormat::kGif;
  if (gif ? !IsAnimatedGIF(data) : !IsAnimatedWebP(data)) return std::optional<std::string>();
  Result<int> turns = QuarterTurns(angle);
  if (!turns.ok()) return turns.error();
  if (ext != (gif ? ".gif" : ".webp")) {
    return Errorf("アニメーション画像は中身と同じ形式の拡張子でなければ回転できません: {}", ext);
  }
  Result<std::string> turned =
      gif ? RotateAnimatedGIF(data, *turns) : RotateAnimatedWebP(data, *turns);
  if (!turned.ok()) return turned.error();
  return std::optional<std::string>(std::move(turned).value());
}

}  // namespace

Status Service::RotateImage(std::string_view relPath, int angle) const {
  Result<std::string> path = resolveImageFullPath(relPath);
  if (!path.ok()) return path.error();
  Result<std::string> ext = EditableImageExtension(*path);
  if (!ext.ok()) return ext.error();
  Result<std::optional<std::string>> animation = rotateAnimation(*path, *ext, angle);
  if (!animation.ok()) return animation.error();
  if (*animation) {
    const std::string& bytes = **animation;
    return WriteFileReplacing(
        *path, [&](ImageSink& out) { return out.Write(bytes.data(), bytes.size()); },
        kReplaceFileMessages);
  }
  Result<Image> img = DecodeImageFile(*path);
  if (!img.ok()) return img.error();
  Result<Image> turned = Rotate(std::move(img).value(), angle);
  if (!turned.ok()) return turned.error();
  return WriteFileReplacing(
      *path, [&](ImageSink& out) { return encodeImage(out, *turned, *ext); }, kReplaceFileMessages);
}

}  // namespace vuzel
