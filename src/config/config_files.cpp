/*
 * Replaces a configuration file as a whole, and copies settings from two older places into the
 * current one. Both migrations read the old file and hand its bytes to writeFileAtomically
 * unparsed; the old file stays where it was. They return nothing, so a caller goes on with the
 * target path whether or not a copy was made.
 */
#include "config/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs_ops.h"
#include "base/log.h"
#include "base/path.h"

namespace vuzel {

namespace {

// Removes `path`; a missing file is not a failure.
Status RemoveIfPresent(const std::string& path) {
  Status s = fsops::Remove(path);
  // Without this case the first write would fail, since normally no temporary file is lying there.
  if (!s && s.error().IsNotExist()) return Ok();
  return s;
}

Status WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    // write may accept fewer bytes than offered: with 10 bytes left and 4 accepted, the loop goes
    // round again for the other 6.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // The signal came before any byte was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return Error::FromErrno("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Makes the rename itself durable; a failure here does not undo a completed write.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status writeFileAtomically(const std::string& path, std::string_view data) {
  const std::string dir = DirPath(path);
  // The temporary file shares the target's directory because rename cannot cross file systems. Its
  // name is fixed, so two writes to one path must not overlap; SaveConfig holds its mutex for
  // that.
  const std::string tmp = JoinPath(dir, "." + std::string(PathBase(path)) + ".tmp");

  // A leftover from an interrupted run would make the O_EXCL open below fail with EEXIST.
  if (Status s = RemoveIfPresent(tmp); !s) {
    return Wrapf(s.error(), "一時設定ファイルの削除失敗 ({}): {}", tmp, s.error().message());
  }
  // Mode 0600 matters from the start: the rename carries it over to the final file, which can hold
  // a password hash and API keys.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    Error e = Error::FromErrno("open", tmp, errno);
    return Wrapf(e, "一時設定ファイル作成失敗 ({}): {}", tmp, e.message());
  }
  Status write_status = WriteAll(fd, tmp, data);
  // The flush must come before the rename, or a crash could leave the final name on incomplete
  // content. It is skipped after a failed write, which keeps the first error.
  if (write_status && ::fsync(fd) != 0) write_status = Error::FromErrno("sync", tmp, errno);
  Status close_status;
  // The descriptor is closed on success and failure alike; its error is kept apart because a write
  // error is reported first.
  if (::close(fd) != 0) close_status = Error::FromErrno("close", tmp, errno);

  if (!write_status) {
    const Error& we = write_status.error();
    if (Status rm = RemoveIfPresent(tmp); !rm) {
      return Wrapf(we, "設定ファイル書き込み失敗 ({}): {} (一時ファイル削除失敗: {})", tmp,
                   we.message(), rm.error().message());
    }
    return Wrapf(we, "設定ファイル書き込み失敗 ({}): {}", tmp, we.message());
  }
  if (!close_status) {
    // The temporary file stays; the next write removes it first.
    return Wrapf(close_status.error(), "一時設定ファイルのクローズ失敗 ({}): {}", tmp,
                 close_status.error().message());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is captured before the cleanup, whose own system calls may overwrite it.
    Error re = Error::FromErrno("rename", tmp + " " + path, errno);
    if (Status rm = RemoveIfPresent(tmp); !rm) {
      return Wrapf(re, "設定ファイル置換失敗 ({}): {} (一時ファイル削除失敗: {})", path,
                   re.message(), rm.error().message());
    }
    return Wrapf(re, "設定ファイル置換失敗 ({}): {}", path, re.message());
  }
  SyncDirectory(dir);
  return Ok();
}

void migrateLegacyConfig(const std::string& target, const UserConfigDirFunc& user_config_dir) {
  // Only a definite "does not exist" lets the copy go on; a Stat that fails otherwise, say for
  // lack of permission, may hide an existing file.
  if (auto st = fsops::Stat(target); st.ok() || !st.error().IsNotExist()) return;
  auto base = user_config_dir();
  if (!base.ok()) return;
  const std::string legacy = JoinPath(*base, kManagedDirName, kConfigFileName);
  auto data = fsops::ReadFile(legacy);
  if (!data.ok()) return;
  if (Status s = writeFileAtomically(target, *data); !s) {
    Logf("既存の設定を {} から {} へ移行できませんでした: {}", legacy, target, s.error().message());
    return;
  }
  Logf("既存の設定を {} から {} へ移行しました", legacy, target);
}

void migrateBundleConfig(const std::string& bundle_path, const std::string& managed_path) {
  auto bundle_st = fsops::Lstat(bundle_path);
  // Lstat does not follow links, so a symbolic link in the bundle is no regular file and is left
  // alone.
  if (!bundle_st.ok() || !S_ISREG(bundle_st->st_mode)) return;
  if (auto st = fsops::Lstat(managed_path); st.ok()) {
    Logf("警告: .app バンドル内に設定ファイルが残っています ({})。設定は {} を使用します",
         bundle_path, managed_path);
    return;
  } else if (!st.error().IsNotExist()) {
    return;
  }
  auto data = fsops::ReadFile(bundle_path);
  if (!data.ok()) {
    Logf("バンドル内の設定ファイル {} を読み込めませんでした: {}", bundle_path,
         data.error().message());
    return;
  }
  const std::string dir = DirPath(managed_path);
  // The managed directory may not exist yet, and writeFileAtomically creates none.
  if (Status s = fsops::MkdirAll(dir, 0700); !s) {
    Logf("設定ディレクトリ {} を作成できませんでした: {}", dir, s.error().message());
    return;
  }
  if (Status s = writeFileAtomically(managed_path, *data); !s) {
    Logf("バンドル内の設定を {} から {} へ移行できませんでした: {}", bundle_path, managed_path,
         s.error().message());
    return;
  }
  Logf("バンドル内の設定を {} から {} へ移行しました", bundle_path, managed_path);
}

}  // namespace vuzel
