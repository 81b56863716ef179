// Deleting a file or a folder below the root, to the recycle bin or for good.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/console.h"
#include "base/path.h"
#include "base/remove_tree.h"
#include "library/service.h"
#include "platform/trash.h"

namespace vuzel {

// Resolves the path first, so a refused path ends the call before anything is logged or touched.
// Every mode that IsPermanentDeleteMode does not accept goes to MoveToTrash, so an unknown mode
// never unlinks here.
Status Service::DeleteImageWithMode(std::string_view relPath, std::string_view mode) const {
  Result<std::string> target = resolveImageFullPath(relPath);
  if (!target.ok()) return target.error();
  ConsoleOut(fmt::format("Debug: Attempting to delete image (mode: {}): {}\n", mode, *target));
  if (IsPermanentDeleteMode(mode)) {
    // unlink removes the entry itself: for a link that is the link, not the file it points to. It
    // also refuses a directory, so this branch cannot take a folder away.
    if (::unlink(target->c_str()) != 0) {
      Error err = Error::FromErrno("remove", *target, errno);
      ConsoleOut(fmt::format("Debug: Delete failed: {}\n", err.message()));
      return err;
    }
  } else if (Status s = MoveToTrash(*target); !s) {
    ConsoleOut(fmt::format("Debug: Move to trash failed: {}\n", s.error().message()));
    return s;
  }
  ConsoleOut(fmt::format("Debug: Successfully deleted image: {}\n", *target));
  return Ok();
}

Status Service::DeleteFolderWithMode(std::string_view relPath, std::string_view mode) const {
  const std::string cleaned = CleanPath(relPath);
  // The root must not reach RemoveTree, so these spellings are refused before the path is resolved
  // or queried.
  if (cleaned.empty() || cleaned == "." || cleaned == "/") {
    return Error("ルートディレクトリまたは無効なパスは削除できません");
  }
  Result<std::string> target = ResolveSafePath(relPath, false);
  if (!target.ok()) return target.error();
  struct stat st {};
  // stat follows links, so a link to a folder passes the directory test below.
  if (::stat(target->c_str(), &st) != 0) {
    // A missing folder is reported with the path as requested; other failures carry the resolved
    // path and the errno text.
    if (errno == ENOENT) return Errorf("ディレクトリが見つかりません: {}", relPath);
    return Error::FromErrno("stat", *target, errno);
  }
  if (!S_ISDIR(st.st_mode)) return Errorf("ディレクトリではありません: {}", relPath);
  ConsoleOut(fmt::format("Debug: Attempting to delete folder (mode: {}): {}\n", mode, *target));
  if (IsPermanentDeleteMode(mode)) {
    if (Status s = RemoveTree(*target); !s) {
      return Wrapf(s.error(), "フォルダ削除失敗: {}", s.error().message());
    }
  } else if (Status s = MoveToTrash(*target); !s) {
    return Wrapf(s.error(), "フォルダのゴミ箱移動失敗: {}", s.error().message());
  }
  ConsoleOut(fmt::format("Debug: Successfully deleted folder: {}\n", *target));
  return Ok();
}

}  // namespace vuzel
