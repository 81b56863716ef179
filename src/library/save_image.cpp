// Saving image data from the browser's editor over the edited image or beside it.
#include "base/path.h"
#include "base/strings.h"
#include "library/edit_paths.h"
#include "library/file_ops.h"
#include "library/replace_file.h"
#include "library/service.h"
#include "media/codec.h"

namespace vuzel {

namespace {

// The last element of a name typed by the user, with either separator, so that it cannot leave
// the folder.
std::string_view lastElement(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const size_t sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

}  // namespace

Result<std::string> Service::SaveImage(std::string_view relPath, std::string_view data,
                                       bool overwrite, std::string_view newName) const {
  Result<std::string> path = resolveImageFullPath(relPath);
  if (!path.ok()) return path.error();
  std::string dest = *path;
  if (!overwrite) {
    // A NUL would cut the name short after the extension check; other controls are no names.
    if (HasControlChar(TrimSpace(newName)))
      return Error::Invalid(std::string(kControlCharNameMessage));
    std::string name(lastElement(TrimSpace(newName)));
    if (name.empty()) {
      const std::string_view base = PathBase(*path);
      const std::string_view stem = NameStem(base);
      name = fmt::format("{}_edited{}", stem, base.substr(stem.size()));
    }
    if (name == "." || name == "..") return Errorf("不正なファイル名です: {}", name);
    Result<UniqueDestination> unique = GetUniqueDestinationPath(DirPath(*path), name);
    if (!unique.ok()) return unique.error();
    dest = std::move(unique->Path);
  }
  Result<std::string> ext = EditableImageExtension(PathBase(dest));
  if (!ext.ok()) return ext.error();
  Result<Image> img = DecodeImage(data);
  if (!img.ok()) {
    return Wrapf(img.error(), "画像データのデコードに失敗しました: {}", img.error().message());
  }
  if (Status s = WriteFileReplacing(
          dest, [&](ImageSink& out) { return encodeImage(out, *img, *ext); }, kReplaceFileMessages);
      !s) {
    return s.error();
  }
  return RelativeToRoot(rootDir_, dest);
}

}  // namespace vuzel
