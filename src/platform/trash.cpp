/*
 * Shared front of the recycle bin: it vets the path, makes it absolute and confirms that the
 * target exists before handing the work to the platform functions. Emptying first asks for the
 * statistics, so a failure to count stops it before anything is removed.
 */
#include "platform/trash.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/path.h"

namespace vuzel {

Status MoveToTrash(std::string_view path) {
  const std::string cleaned = CleanPath(path);
  if (cleaned.empty() || cleaned == "." || cleaned == "/") {
    return Errorf("ルートディレクトリまたは無効なパスは指定できません: {}", path);
  }
  // A NUL byte would cut the path short at the system call and name another file.
  if (HasNulByte(path)) {
    return Wrapf(Error("パスにNUL文字を含めることはできません"), "ごみ箱移動失敗: {}",
                 "パスにNUL文字を含めることはできません");
  }
  Result<std::string> abs = AbsPath(cleaned);
  if (!abs.ok())
    return Wrapf(abs.error(), "絶対パスの取得に失敗しました: {}", abs.error().message());
  // A relative path can pass the first check and still climb to the root, as "../.." does from
  // /home/u.
  if (*abs == "/") return Errorf("ルートディレクトリまたは無効なパスは指定できません: {}", path);
  struct stat st {};
  if (::lstat(abs->c_str(), &st) != 0) {
    if (errno == ENOENT) return Errorf("対象が見つかりません: {}", path);
    Error cause = Error::FromErrno("lstat", *abs, errno);
    return Wrapf(cause, "対象の確認に失敗しました: {}", cause.message());
  }
  return trash_platform::MoveToTrash(*abs);
}

Result<TrashStats> GetTrashStats() { return trash_platform::Stats(); }

Status EmptyTrash() {
  Result<TrashStats> stats = GetTrashStats();
  if (!stats.ok()) return stats.error();
  if (stats->ItemCount == 0) return Ok();
  return trash_platform::Empty();
}

std::string FormatBytes(int64_t n) {
  constexpr int64_t kUnit = 1024;
  if (n < kUnit) return fmt::format("{} B", n);
  constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  int64_t div = kUnit;
  size_t exp = 0;
  // 1048576 gives q = 1024, so one step makes div 1048576 and prints "1.0 MB"; the bound on exp
  // keeps larger values in PB.
  for (int64_t q = n / kUnit; q >= kUnit && exp + 1 < std::size(kUnits); q /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}", static_cast<double>(n) / static_cast<double>(div), kUnits[exp]);
}

}  // namespace vuzel
