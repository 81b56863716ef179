// The freedesktop.org Trash specification 1.0: the home trash $XDG_DATA_HOME/Trash for files on
// the home file system, $topdir/.Trash/$uid or $topdir/.Trash-$uid on other file systems, each
// with files/ and info/NAME.trashinfo. The desktop's file managers and trash-cli read the same
// directories, so what we trash can be restored there.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sysutil/user_dirs.h"
#include "trash/trash.h"
#include "util/fs_ops.h"
#include "util/path.h"
#include "util/remove_tree.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace vuzel::trash_platform {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kMaxNameBytes = 255;
// Free names tried before giving up; a trash that full is broken, not busy.
constexpr int kMaxNameAttempts = 10000;

// File systems that never hold user files; looking at their mount points could even block.
constexpr std::string_view kVirtualFsTypes[] = {
    "proc",      "sysfs",       "cgroup", "cgroup2",  "devpts",   "mqueue",     "debugfs",
    "tracefs",   "securityfs",  "pstore", "bpf",      "autofs",   "fusectl",    "configfs",
    "hugetlbfs", "binfmt_misc", "nsfs",   "devtmpfs", "efivarfs", "rpc_pipefs", "selinuxfs",
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

Error MoveFailed(const Error& cause) { return Wrapf(cause, "ごみ箱移動失敗: {}", cause.message()); }

Result<std::string> HomeTrashDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && IsAbsPath(xdg)) return JoinPath(xdg, "Trash");
  Result<std::string> home = UserHomeDir();
  if (!home.ok()) return home.error();
  return JoinPath(*home, ".local/share/Trash");
}

// The device of a path that may not exist yet: that of its nearest existing ancestor.
Result<dev_t> DeviceOf(std::string path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    if (errno != ENOENT || path == "/") return Error::FromErrno("stat", path, errno);
    path = DirPath(path);
  }
}

// The mount point of the file system holding the directory `dir` (a real path).
Result<std::string> TopDir(std::string dir, dev_t dev) {
  while (dir != "/") {
    std::string parent = DirPath(dir);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) return Error::FromErrno("stat", parent, errno);
    if (st.st_dev != dev) break;
    dir = std::move(parent);
  }
  return dir;
}

// A directory of our own for a trash: made when missing, never a link, never someone else's.
Status EnsureOwnDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error::FromErrno("mkdir", path, errno);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::FromErrno("lstat", path, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return Error::FromErrno("trash", path, ENOTDIR);
  }
  return Ok();
}

// $topdir/.Trash when it is a sticky directory and not a link (the administrator's shared one).
bool HasSharedTrash(const std::string& topdir) {
  struct stat st {};
  const std::string shared = JoinPath(topdir, ".Trash");
  return ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

std::string Uid() { return std::to_string(::getuid()); }

// The trash directory for a file on the file system mounted at `topdir`, made when missing.
Result<std::string> TopDirTrash(const std::string& topdir) {
  if (HasSharedTrash(topdir)) {
    const std::string own = JoinPath(JoinPath(topdir, ".Trash"), Uid());
    if (EnsureOwnDir(own).ok()) return own;
  }
  const std::string own = JoinPath(topdir, ".Trash-" + Uid());
  if (Status s = EnsureOwnDir(own); !s) return s.error();
  return own;
}

// Which trash directory takes `absPath` (not yet made).
Result<std::string> TrashDirFor(const std::string& absPath, dev_t dev) {
  Result<std::string> home = HomeTrashDir();
  if (!home.ok()) return home.error();
  Result<dev_t> homeDev = DeviceOf(*home);
  if (!homeDev.ok()) return homeDev.error();
  if (*homeDev == dev) {
    if (Status s = fsops::MkdirAll(*home, 0700); !s) return s.error();
    return *home;
  }
  // The mount point is found from the real folder, so links on the way do not mislead us.
  char real[PATH_MAX];
  const std::string parent = DirPath(absPath);
  if (::realpath(parent.c_str(), real) == nullptr)
    return Error::FromErrno("realpath", parent, errno);
  Result<std::string> top = TopDir(real, dev);
  if (!top.ok()) return top.error();
  return TopDirTrash(*top);
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '/';
}

std::string PercentEncodePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string LocalDeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// The longest prefix of at most `n` bytes that does not cut a UTF-8 sequence.
std::string_view Utf8Prefix(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t end = 0;
  while (end < n) {
    size_t len = Utf8SequenceLength(s, end);
    if (len == 0) len = 1;
    if (end + len > n) break;
    end += len;
  }
  return s.substr(0, end);
}

// The name in the trash: the file's own, else "stem_N.ext"; short enough that NAME.trashinfo
// is still one valid path element.
std::string TrashName(std::string_view base, int n) {
  std::string_view stem = base;
  std::string_view ext;
  if (size_t dot = base.rfind('.'); dot != std::string_view::npos && dot > 0) {
    stem = base.substr(0, dot);
    ext = base.substr(dot);
  }
  const std::string number = n == 0 ? std::string() : fmt::format("_{}", n);
  const size_t room = kMaxNameBytes - kInfoSuffix.size();
  if (ext.size() + number.size() >= room) ext = {};
  const size_t stemRoom = room - ext.size() - number.size();
  return fmt::format("{}{}{}", Utf8Prefix(n == 0 && ext.empty() ? base : stem, stemRoom), number,
                     ext);
}

Status WriteAllFd(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t k = ::write(fd, data.data(), data.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(k));
  }
  return Ok();
}

// The trash directories that exist now: the home trash and those of mounted file systems.
Result<std::vector<std::string>> TrashDirsInUse() {
  std::vector<std::string> dirs;
  std::set<std::pair<dev_t, ino_t>> seen;
  auto add = [&](const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (seen.insert({st.st_dev, st.st_ino}).second) dirs.push_back(dir);
  };
  Result<std::string> home = HomeTrashDir();
  if (!home.ok()) return home.error();
  add(*home);

  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // "id parent major:minor root mountpoint options ... - fstype source superoptions"
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t sp = rest.find(' ');
      fields.push_back(rest.substr(0, sp));
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    if (fields.size() < 5) continue;
    std::string_view fsType;
    for (size_t i = 6; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") {
        fsType = fields[i + 1];
        break;
      }
    }
    if (std::find(std::begin(kVirtualFsTypes), std::end(kVirtualFsTypes), fsType) !=
        std::end(kVirtualFsTypes)) {
      continue;
    }
    // Spaces and the like in mount points are written as octal escapes.
    std::string mountPoint;
    std::string_view raw = fields[4];
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 3 < raw.size()) {
        mountPoint +=
            static_cast<char>(std::strtol(std::string(raw.substr(i + 1, 3)).c_str(), nullptr, 8));
        i += 3;
      } else {
        mountPoint += raw[i];
      }
    }
    if (HasSharedTrash(mountPoint)) add(JoinPath(JoinPath(mountPoint, ".Trash"), Uid()));
    add(JoinPath(mountPoint, ".Trash-" + Uid()));
  }
  return dirs;
}

// Apparent size of an entry and everything below it; links are counted, not followed.
Result<int64_t> TreeSize(int dirFd, const std::string& name, const std::string& path) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return int64_t{0};
    return Error::FromErrno("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(st.st_size);
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno("open", path, errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int err = errno;
    ::close(fd);
    return Error::FromErrno("open", path, err);
  }
  int64_t total = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return Error::FromErrno("readdir", path, errno);
      return total;
    }
    const std::string child = e->d_name;
    if (child == "." || child == "..") continue;
    Result<int64_t> sub = TreeSize(::dirfd(dir.get()), child, JoinPath(path, child));
    if (!sub.ok()) return sub.error();
    total += *sub;
  }
}

// Entry names of a folder; a missing folder has none.
Result<std::vector<std::string>> EntryNames(const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) {
    if (errno == ENOENT) return names;
    return Error::FromErrno("open", path, errno);
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return Error::FromErrno("readdir", path, errno);
      return names;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
}

}  // namespace

Status MoveToTrash(const std::string& absPath) {
  struct stat st {};
  if (::lstat(absPath.c_str(), &st) != 0)
    return MoveFailed(Error::FromErrno("lstat", absPath, errno));
  Result<std::string> trashDir = TrashDirFor(absPath, st.st_dev);
  if (!trashDir.ok()) return MoveFailed(trashDir.error());
  const std::string filesDir = JoinPath(*trashDir, "files");
  const std::string infoDir = JoinPath(*trashDir, "info");
  for (const std::string& d : {filesDir, infoDir}) {
    if (Status s = EnsureOwnDir(d); !s) return MoveFailed(s.error());
  }
  if (IsSafeSubpath(absPath, *trashDir, true)) {
    return MoveFailed(Error::FromErrno("trash", absPath, EINVAL));
  }

  const std::string base = fsops::Base(absPath);
  const std::string info = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                       PercentEncodePath(absPath), LocalDeletionDate());
  for (int n = 0; n < kMaxNameAttempts; ++n) {
    const std::string name = TrashName(base, n);
    const std::string infoPath = JoinPath(infoDir, name + std::string(kInfoSuffix));
    const std::string target = JoinPath(filesDir, name);
    // The exclusive creation of the info file reserves the name against other trashers.
    UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return MoveFailed(Error::FromErrno("open", infoPath, errno));
    }
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) {  // a leftover without its info file
      fd.reset();
      ::unlink(infoPath.c_str());
      continue;
    }
    Status written = WriteAllFd(fd.get(), info, infoPath);
    if (written && ::fsync(fd.get()) != 0) written = Error::FromErrno("sync", infoPath, errno);
    if (written && fd.close() != 0) written = Error::FromErrno("close", infoPath, errno);
    if (!written) {
      fd.reset();
      ::unlink(infoPath.c_str());
      return MoveFailed(written.error());
    }
    // Never a copy: a rename that cannot happen on this file system fails the whole move.
    if (::renameat2(AT_FDCWD, absPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      int err = errno;
      if (err == EINVAL || err == ENOSYS) {
        err = ::rename(absPath.c_str(), target.c_str()) == 0 ? 0 : errno;
      }
      if (err != 0) {
        ::unlink(infoPath.c_str());
        if (err == EEXIST) continue;
        return MoveFailed(Error::FromErrno("rename", absPath + " " + target, err));
      }
    }
    return Ok();
  }
  return MoveFailed(Errorf("ごみ箱に空き名がありません: {}", base));
}

Result<TrashStats> Stats() {
  auto failed = [](const Error& cause) {
    return Wrapf(cause, "ごみ箱情報取得失敗: {}", cause.message());
  };
  Result<std::vector<std::string>> dirs = TrashDirsInUse();
  if (!dirs.ok()) return failed(dirs.error());
  TrashStats stats;
  for (const std::string& dir : *dirs) {
    const std::string filesDir = JoinPath(dir, "files");
    Result<std::vector<std::string>> names = EntryNames(filesDir);
    if (!names.ok()) return failed(names.error());
    if (names->empty()) continue;
    UniqueFd fd(::open(filesDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return failed(Error::FromErrno("open", filesDir, errno));
    for (const std::string& name : *names) {
      Result<int64_t> size = TreeSize(fd.get(), name, JoinPath(filesDir, name));
      if (!size.ok()) return failed(size.error());
      stats.ItemCount++;
      stats.SizeBytes += *size;
    }
  }
  stats.FormattedSize = FormatBytes(stats.SizeBytes);
  stats.OS = "linux";
  return stats;
}

Status Empty() {
  auto failed = [](const Error& cause) {
    return Wrapf(cause, "ごみ箱のクリア失敗: {}", cause.message());
  };
  Result<std::vector<std::string>> dirs = TrashDirsInUse();
  if (!dirs.ok()) return failed(dirs.error());
  Status first;
  auto note = [&first](Status s) {
    if (!s && first) first = std::move(s);
  };
  for (const std::string& dir : *dirs) {
    const std::string filesDir = JoinPath(dir, "files");
    const std::string infoDir = JoinPath(dir, "info");
    Result<std::vector<std::string>> names = EntryNames(filesDir);
    if (!names.ok()) {
      note(names.error());
      continue;
    }
    for (const std::string& name : *names) {
      Status removed = RemoveTree(JoinPath(filesDir, name));
      // The info file goes only with its item, so nothing restorable loses its origin.
      if (removed) note(RemoveTree(JoinPath(infoDir, name + std::string(kInfoSuffix))));
      note(std::move(removed));
    }
    // Info files whose item is already gone, and the size cache that would now be stale.
    Result<std::vector<std::string>> infos = EntryNames(infoDir);
    if (infos.ok()) {
      for (const std::string& info : *infos) {
        if (info.size() <= kInfoSuffix.size() || !info.ends_with(kInfoSuffix)) continue;
        struct stat st {};
        const std::string item =
            JoinPath(filesDir, info.substr(0, info.size() - kInfoSuffix.size()));
        if (::lstat(item.c_str(), &st) != 0 && errno == ENOENT) {
          note(RemoveTree(JoinPath(infoDir, info)));
        }
      }
    }
    note(RemoveTree(JoinPath(dir, "directorysizes")));
  }
  if (!first) return failed(first.error());
  return Ok();
}

}  // namespace vuzel::trash_platform
