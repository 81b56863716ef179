// The freedesktop.org trash: the home trash for files on the home file system, otherwise the
// trash at the top of the file's own file system. A file is only ever renamed into a trash,
// never copied across file systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "sysutil/user_dirs.h"
#include "trash/trash.h"
#include "util/fs_ops.h"
#include "util/path.h"
#include "util/unique_fd.h"

namespace vuzel {

namespace {

constexpr int kMaxNameTries = 10000;

Error trashError(const Error& cause) { return Wrapf(cause, "ごみ箱移動失敗: {}", cause.message()); }

// A directory made when missing (0700); an existing one must be a real directory.
Status ensureDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return Ok();
  if (errno != EEXIST) return Error::FromErrno("mkdir", dir, errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error::FromErrno("lstat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return Error::FromErrno("mkdir", dir, ENOTDIR);
  return Ok();
}

Result<std::string> homeTrash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data != nullptr && IsAbsPath(data)) {
    base = data;
  } else {
    Result<std::string> home = UserHomeDir();
    if (!home.ok()) return home.error();
    base = JoinPath(*home, ".local/share");
  }
  // ~/.local/share may be missing on a fresh account.
  if (Status s = fsops::MkdirAll(base, 0700); !s) return s.error();
  return JoinPath(base, "Trash");
}

// The mount point holding `path`: the highest ancestor on the same device.
std::string topDir(const std::string& path, dev_t dev) {
  std::string top = path;
  while (top != "/") {
    std::string parent = DirPath(top);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = parent;
  }
  return top;
}

// $topdir/.Trash/$uid when the administrator prepared $topdir/.Trash (a sticky directory, not a
// link), else $topdir/.Trash-$uid.
std::string topDirTrash(const std::string& top) {
  const std::string uid = std::to_string(::getuid());
  const std::string shared = JoinPath(top, ".Trash");
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    return JoinPath(shared, uid);
  }
  return JoinPath(top, ".Trash-" + uid);
}

std::string percentEncodePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

Status writeAll(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno);
    done += static_cast<size_t>(n);
  }
  return Ok();
}

// Claims a free name in `trash` by creating its info file exclusively, then renames the item in.
Status moveInto(const std::string& trash, const std::string& abs) {
  const std::string files = JoinPath(trash, "files");
  const std::string info = JoinPath(trash, "info");
  for (const std::string& dir : {trash, files, info}) {
    if (Status s = ensureDir(dir); !s) return s;
  }
  const std::string name = abs.substr(abs.rfind('/') + 1);
  const std::string contents =
      "[Trash Info]\nPath=" + percentEncodePath(abs) + "\nDeletionDate=" + deletionDate() + "\n";
  const size_t dot = name.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > 0;
  for (int i = 1; i <= kMaxNameTries; ++i) {
    std::string candidate = name;
    if (i > 1) {
      candidate = hasExt ? name.substr(0, dot) + "_" + std::to_string(i) + name.substr(dot)
                         : name + "_" + std::to_string(i);
    }
    const std::string infoPath = JoinPath(info, candidate + ".trashinfo");
    const std::string target = JoinPath(files, candidate);
    UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return Error::FromErrno("open", infoPath, errno);
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      // An item without its info file: leave both as they are and take another name.
      fd.reset();
      ::unlink(infoPath.c_str());
      continue;
    }
    Status written = writeAll(fd.get(), contents);
    if (written && ::fsync(fd.get()) != 0) written = Error::FromErrno("fsync", infoPath, errno);
    fd.reset();
    if (written && ::rename(abs.c_str(), target.c_str()) != 0) {
      written = Error::FromErrno("rename", abs, errno);
    }
    if (!written) {
      ::unlink(infoPath.c_str());
      return written;
    }
    return Ok();
  }
  return Error::FromErrno("open", JoinPath(info, name + ".trashinfo"), EEXIST);
}

}  // namespace

Status MoveToTrash(const std::string& path) {
  const std::string cleaned = CleanPath(path);
  if (path.empty() || cleaned == "." || cleaned == "/") {
    return Errorf("ルートディレクトリまたは無効なパスは指定できません: {}", path);
  }
  if (HasNulByte(path)) return trashError(Error("パスにNUL文字を含めることはできません"));
  Result<std::string> abs = AbsPath(path);
  if (!abs.ok())
    return Wrapf(abs.error(), "絶対パスの取得に失敗しました: {}", abs.error().message());
  struct stat st {};
  if (::lstat(abs->c_str(), &st) != 0) {
    if (errno == ENOENT) return Error::NotFound(fmt::format("対象が見つかりません: {}", path));
    Error cause = Error::FromErrno("lstat", *abs, errno);
    return Wrapf(cause, "対象の確認に失敗しました: {}", cause.message());
  }
  Result<std::string> home = homeTrash();
  std::string trash;
  struct stat parent {};
  if (::stat(DirPath(*abs).c_str(), &parent) != 0) {
    return trashError(Error::FromErrno("stat", DirPath(*abs), errno));
  }
  struct stat homeSt {};
  if (home.ok() && ::stat(DirPath(*home).c_str(), &homeSt) == 0 && homeSt.st_dev == parent.st_dev) {
    trash = *home;
  } else {
    trash = topDirTrash(topDir(DirPath(*abs), parent.st_dev));
  }
  if (Status s = moveInto(trash, *abs); !s) return trashError(s.error());
  return Ok();
}

}  // namespace vuzel
