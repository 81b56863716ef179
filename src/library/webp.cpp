// WebP conversion: a WebP copy beside the image, which stays as it is.
#include "base/path.h"
#include "library/edit_paths.h"
#include "library/file_ops.h"
#include "library/replace_file.h"
#include "library/service.h"
#include "media/codec.h"

namespace vuzel {

// The extension serves only as a gate here: it is checked before the decode and then dropped,
// since the output is WebP whatever the source was.
Result<std::string> Service::ConvertToWebP(std::string_view relPath, int quality,
                                           bool lossless) const {
  Result<std::string> path = resolveImageFullPath(relPath);
  if (!path.ok()) return path.error();
  if (Result<std::string> ext = EditableImageExtension(*path); !ext.ok()) return ext.error();
  Result<Image> img = DecodeImageFile(*path);
  if (!img.ok()) return img.error();
  const std::string name = fmt::format("{}.webp", NameStem(PathBase(*path)));
  Result<UniqueDestination> dest = GetUniqueDestinationPath(DirPath(*path), name);
  if (!dest.ok()) return dest.error();
  WebPSettings settings{.Lossless = lossless, .Quality = quality};
  // A lossy quality of 0 or less means the default, and anything above 100 becomes 100: 85 stays
  // 85, 250 becomes 100. In lossless mode the number goes into the settings unchanged.
  if (!lossless) settings.Quality = quality <= 0 ? kWebPQuality : std::min(quality, 100);
  // Only the encoding message is specific to WebP; the other steps share the wording used for new
  // files.
  static constexpr ReplaceMessages kMessages = {
      kNewFileMessages.Create,
      "WebPエンコードに失敗しました",
      kNewFileMessages.Close,
      kNewFileMessages.Rename,
  };
  if (Status s = WriteFileReplacing(
          dest->Path, [&](ImageSink& out) { return EncodeWebP(out, *img, settings); }, kMessages);
      !s) {
    return s.error();
  }
  return OutputRelativePath(rootDir_, dest->Path);
}

}  // namespace vuzel
