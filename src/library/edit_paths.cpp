/*
 * Derives the names and relative paths that image edits need, working on the text of a path
 * without opening the file.
 */
#include "library/edit_paths.h"

#include "base/path.h"
#include "base/strings.h"
#include "library/file_category.h"

namespace vuzel {

Result<std::string> EditableImageExtension(std::string_view path) {
  std::string ext = ToLowerASCII(PathExtension(path));
  // The message shows the lower-cased extension, which is empty when the path has none.
  if (!IsImageExtension(ext)) return Errorf("未対応の画像形式です: {}", ext);
  return ext;
}

// Expects a bare name, since separators are not looked at: "a.b/c" would give "a". "x.tar.gz"
// gives "x.tar" and ".png" gives an empty stem. The result points into the argument and must not
// outlive it.
std::string_view NameStem(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

Result<std::string> RelativeToRoot(const std::string& rootDir, const std::string& path) {
  Result<std::string> absRoot = AbsPath(rootDir);
  if (!absRoot.ok()) return absRoot;
  Result<std::string> absPath = AbsPath(path);
  if (!absPath.ok()) return absPath;
  // Both sides are absolute by now, so a relative root and an absolute path can still be compared.
  std::optional<std::string> rel = RelPath(*absRoot, *absPath);
  if (!rel) return Errorf("Rel: can't make {} relative to {}", path, rootDir);
  // Already "/"-separated; a backslash here is part of a name, not a separator.
  return std::move(*rel);
}

Result<std::string> OutputRelativePath(const std::string& rootDir, const std::string& path) {
  Result<std::string> rel = RelativeToRoot(rootDir, path);
  if (!rel.ok())
    return Wrapf(rel.error(), "相対パスの計算に失敗しました: {}", rel.error().message());
  return rel;
}

}  // namespace vuzel
