#include "library/service.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/path.h"

namespace vuzel {

namespace {

bool DenotesRoot(std::string_view cleaned) {
  return cleaned.empty() || cleaned == "." || cleaned == "/";
}

}  // namespace

Result<std::string> Service::resolveContained(std::string_view relPath, std::string_view cleaned,
                                              bool allowEqual) const {
  // Any "..", even inside a name like a..b.png, is refused: cheaper to reason about than to
  // tell harmless names from climbing ones. A NUL byte would cut the path short.
  if (cleaned.find("..") != std::string_view::npos || HasNulByte(relPath) || HasNulByte(rootDir_)) {
    return Errorf("不正なパスです: {}", relPath);
  }
  const std::string joined = JoinPath(rootDir_, cleaned);
  Result<std::string> absRoot = AbsPath(rootDir_);
  if (!absRoot.ok()) {
    return Wrapf(absRoot.error(), "ルートディレクトリ絶対パス取得エラー: {}",
                 absRoot.error().message());
  }
  Result<std::string> absTarget = AbsPath(joined);
  if (!absTarget.ok()) {
    return Wrapf(absTarget.error(), "対象絶対パス取得エラー: {}", absTarget.error().message());
  }
  if (!IsSafeSubpath(*absRoot, *absTarget, allowEqual)) {
    return Errorf("アクセス違反: {}", relPath);
  }
  return std::move(absTarget).value();
}

Result<std::string> Service::ResolveSafePath(std::string_view relPath, bool allowRoot) const {
  std::string cleaned = CleanPath(relPath);
  if (DenotesRoot(cleaned)) {
    if (!allowRoot) return Error("ルートディレクトリまたは無効なパスは指定できません");
    cleaned.clear();
  }
  return resolveContained(relPath, cleaned, allowRoot);
}

Result<std::string> Service::resolveImageFullPath(std::string_view relPath) const {
  const std::string cleaned = CleanPath(relPath);
  if (DenotesRoot(cleaned)) return Error("無効なファイルパスです");
  Result<std::string> target = resolveContained(relPath, cleaned, false);
  if (!target.ok()) return target;
  struct stat st;
  if (::stat(target->c_str(), &st) != 0) {
    if (errno == ENOENT) return Errorf("ファイルが見つかりません: {}", relPath);
    return Error::FromErrno("stat", *target, errno);
  }
  // Devices, pipes and sockets are not files either: reading one could block the request.
  if (!S_ISREG(st.st_mode)) return Errorf("ファイルではありません: {}", relPath);
  return target;
}

}  // namespace vuzel
