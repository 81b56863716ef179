/*
 * Checks the configuration directory and file and narrows their permission bits. The directory
 * comes first, then the file, and both go through Tighten, which changes the mode by way of
 * ChmodNoFollow and adds to one shared report. Types are examined with Lstat, so a link is seen as
 * a link and refused before a mode is changed. The first failure ends the run, and changes already
 * made stay in place.
 */
#include "config/perms.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fs_ops.h"
#include "base/path.h"

namespace vuzel {

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kGroupOtherBits = 077;

// Changes the permission bits of `path` without following a symbolic link that may have been
// put there after it was examined.
Status ChmodNoFollow(const std::string& path, mode_t mode) {
  if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return Ok();
  int err = errno;
  // Without kernel or /proc support the call refuses every path; fall back to a plain chmod
  // after checking once more that the path is not a link.
  if (err == EOPNOTSUPP || err == ENOSYS) {
    // If this look fails or finds a link, the error of the first call is the one returned.
    auto st = fsops::Lstat(path);
    if (st.ok() && !S_ISLNK(st->st_mode)) {
      if (::chmod(path.c_str(), mode) == 0) return Ok();
      err = errno;
    }
  }
  return Error::FromErrno("chmod", path, err);
}

// Tightens `path` to `target` when it grants anything to group or others.
Status Tighten(const std::string& path, mode_t current, mode_t target, PermissionReport& report,
               std::string_view failure_text) {
  // Only group and other bits trigger a change: 0644 has 044 set and becomes the target, while
  // 0400 is left alone even though it differs from 0600.
  mode_t before = current & 0777;
  if ((before & kGroupOtherBits) == 0) return Ok();
  if (Status s = ChmodNoFollow(path, target); !s) {
    return Wrapf(s.error(), "{} ({}): {}", failure_text, path, s.error().message());
  }
  // Recorded only once the change has succeeded, so the report lists no attempts.
  report.Changes.push_back(
      PermissionChange{path, static_cast<uint32_t>(before), static_cast<uint32_t>(target)});
  return Ok();
}

}  // namespace

Status ensureManagedConfigDir(const std::string& dir, PermissionReport& report) {
  if (Status s = fsops::MkdirAll(dir, kDirMode); !s) {
    return Wrapf(s.error(), "設定ディレクトリ作成失敗 ({}): {}", dir, s.error().message());
  }
  // MkdirAll accepts a link to a directory, so the path itself is examined again here.
  auto st = fsops::Lstat(dir);
  if (!st.ok()) {
    return Wrapf(st.error(), "設定ディレクトリの状態確認に失敗しました ({}): {}", dir,
                 st.error().message());
  }
  if (S_ISLNK(st->st_mode)) {
    return Errorf(
        "設定ディレクトリがシンボリックリンクです ({}): "
        "権限矯正の対象を特定できないため起動を中断します",
        dir);
  }
  if (!S_ISDIR(st->st_mode))
    return Errorf("設定ディレクトリがディレクトリではありません ({})", dir);
  return Tighten(dir, st->st_mode, kDirMode, report, "設定ディレクトリの権限変更に失敗しました");
}

Result<PermissionReport> HardenConfigPermissions(const std::string& config_path,
                                                 const std::string& managed_dir) {
  PermissionReport report;
  report.ConfigPath = config_path;
  if (!managed_dir.empty()) {
    const std::string config_dir = DirPath(config_path);
    const std::string managed = CleanPath(managed_dir);
    // The directory to be tightened must be the one that holds the file; otherwise the wrong
    // directory would lose its permission bits.
    if (config_dir != managed) {
      return Errorf("設定ディレクトリの指定が不整合です (config={}, managed={})", config_dir,
                    managed);
    }
    if (Status s = ensureManagedConfigDir(config_dir, report); !s) return s.error();
  }
  auto st = fsops::Lstat(config_path);
  if (!st.ok()) {
    // A file that does not exist yet is no error; the report still carries a change made to the
    // directory.
    if (st.error().IsNotExist()) return report;
    return Wrapf(st.error(), "設定ファイルの状態確認に失敗しました ({}): {}", config_path,
                 st.error().message());
  }
  // Tested before the regular-file check, which a link would fail too, so that the user gets the
  // advice to name the real file.
  if (S_ISLNK(st->st_mode)) {
    return Errorf(
        "設定ファイルがシンボリックリンクです ({}): "
        "権限矯正の対象を特定できないため起動を中断します。実ファイルのパスを指定してください",
        config_path);
  }
  if (!S_ISREG(st->st_mode)) {
    return Errorf("設定ファイルが通常ファイルではありません ({}): mode={}", config_path,
                  fsops::ModeString(st->st_mode));
  }
  if (Status s = Tighten(config_path, st->st_mode, kFileMode, report,
                         "設定ファイルの権限変更に失敗しました");
      !s) {
    return s.error();
  }
  return report;
}

}  // namespace vuzel
