#include "platform/trash_dirs.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <utility>

#include "base/fs_ops.h"
#include "base/path.h"
#include "platform/user_dirs.h"

namespace vuzel::trash_platform {

namespace {

// File systems that never hold user files; looking at their mount points could even block.
constexpr std::string_view kVirtualFsTypes[] = {
    "proc",      "sysfs",       "cgroup", "cgroup2",  "devpts",   "mqueue",     "debugfs",
    "tracefs",   "securityfs",  "pstore", "bpf",      "autofs",   "fusectl",    "configfs",
    "hugetlbfs", "binfmt_misc", "nsfs",   "devtmpfs", "efivarfs", "rpc_pipefs", "selinuxfs",
};

std::string Uid() { return std::to_string(::getuid()); }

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

// $topdir/.Trash when it is a sticky directory and not a link (the administrator's shared one).
bool HasSharedTrash(const std::string& topdir) {
  struct stat st {};
  const std::string shared = JoinPath(topdir, ".Trash");
  return ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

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

}  // namespace

Result<std::string> HomeTrashDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && IsAbsPath(xdg)) return JoinPath(xdg, "Trash");
  Result<std::string> home = UserHomeDir();
  if (!home.ok()) return home.error();
  return JoinPath(*home, ".local/share/Trash");
}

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

Result<TrashLocation> TrashDirFor(const std::string& absPath, dev_t dev) {
  Result<std::string> home = HomeTrashDir();
  if (!home.ok()) return home.error();
  Result<dev_t> homeDev = DeviceOf(*home);
  if (!homeDev.ok()) return homeDev.error();
  if (*homeDev == dev) {
    if (Status s = fsops::MkdirAll(*home, 0700); !s) return s.error();
    return TrashLocation{*home, "", ""};
  }
  // The mount point is found from the real folder, so links on the way do not mislead us.
  char real[PATH_MAX];
  const std::string parent = DirPath(absPath);
  if (::realpath(parent.c_str(), real) == nullptr)
    return Error::FromErrno("realpath", parent, errno);
  Result<std::string> top = TopDir(real, dev);
  if (!top.ok()) return top.error();
  Result<std::string> dir = TopDirTrash(*top);
  if (!dir.ok()) return dir.error();
  return TrashLocation{*dir, *top, JoinPath(real, PathBase(absPath))};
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

}  // namespace vuzel::trash_platform
