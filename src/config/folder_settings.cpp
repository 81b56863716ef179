/*
 * Normalises folder lists and hands them to the ConfigStore. Both savers trim and clean the
 * entries, keep their order and leave duplicates in; root folders are also checked on disk, PATH
 * folders are not.
 */
#include "config/folder_settings.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"

namespace vuzel {

Status SaveRootFolders(ConfigStore& store, const std::vector<std::string>& rootDirs,
                       const std::string& deleteMode) {
  std::vector<std::string> kept;
  for (const std::string& raw : rootDirs) {
    const std::string dir(TrimSpace(raw));
    if (dir.empty()) continue;
    struct stat st {};
    // The first bad folder returns before Update runs, so nothing is saved. stat follows links, so
    // a link to a directory passes.
    if (::stat(dir.c_str(), &st) != 0) {
      return Error::Invalid(fmt::format("ディレクトリが存在しません: {}", dir));
    }
    if (!S_ISDIR(st.st_mode)) {
      return Error::Invalid(fmt::format("指定されたパスはディレクトリではありません: {}", dir));
    }
    kept.push_back(CleanPath(dir));
  }
  const Status saved = store.Update([&](Config& c, ConfigCopy copy) {
    SetRootDirs(c, copy, kept);
    // An empty deleteMode leaves the stored mode as it is.
    if (!deleteMode.empty()) SetDeleteMode(c, deleteMode);
  });
  if (!saved) {
    Logf("基本設定の保存に失敗しました: {}", saved.error().message());
    return Error("設定の保存に失敗しました");
  }
  return Ok();
}

Result<std::vector<std::string>> SaveCustomPaths(ConfigStore& store,
                                                 const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& raw : paths) {
    const std::string p(TrimSpace(raw));
    if (!p.empty()) kept.push_back(CleanPath(p));
  }
  // The list is replaced, not merged, so sending only blanks clears the stored folders.
  const Status saved = store.Update([&](Config& c, ConfigCopy) { c.CustomPaths = kept; });
  if (!saved) {
    Logf("カスタムPATH設定の保存に失敗しました: {}", saved.error().message());
    return Error("カスタムPATH設定の保存に失敗しました");
  }
  return kept;
}

}  // namespace vuzel
