// The freedesktop.org Trash standard, version 1.0: the home trash $XDG_DATA_HOME/Trash for files on
// the home file system, $topdir/.Trash/$uid or $topdir/.Trash-$uid on other file systems, each
// with files/ and info/NAME.trashinfo. The desktop's file managers and trash-cli read the same
// directories, so what we trash can be restored there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/folder_chain.h"
#include "base/fs_ops.h"
#include "base/path.h"
#include "base/remove_tree.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "platform/trash.h"
#include "platform/trash_dirs.h"

namespace vuzel::trash_platform {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kMaxNameBytes = 255;
// Free names tried before giving up; a trash that full is broken, not busy.
constexpr int kMaxNameAttempts = 10000;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

Error MoveFailed(const Error& cause) { return Wrapf(cause, "ごみ箱移動失敗: {}", cause.message()); }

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

// Apparent size of an entry and everything below it; links are counted, not followed. The
// walk keeps its own stack of folders still to visit, so a trashed tree of any depth is measured
// without deep recursion.
Result<int64_t> TreeSize(int dirFd, const std::string& name, std::string path) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return int64_t{0};
    return Error::FromErrno("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(st.st_size);
  UniqueFd top(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return Error::FromErrno("open", path, errno);
  FolderChain chain(std::move(top));
  struct Frame {
    std::vector<std::string> folders;  // subfolders still to visit
    size_t pathSize = 0;               // the size of the path of the folder above
  };
  std::vector<Frame> stack;
  int64_t total = 0;
  // Adds up the current folder's entries and puts it on the stack with its subfolders.
  auto enter = [&](size_t pathSize) -> Status {
    Result<std::vector<FolderEntry>> entries = chain.List(path);
    if (!entries.ok()) return entries.error();
    Frame frame{{}, pathSize};
    for (FolderEntry& e : *entries) {
      struct stat est {};
      if (::fstatat(chain.fd(), e.name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return Error::FromErrno("lstat", JoinPath(path, e.name), errno);
      }
      if (S_ISDIR(est.st_mode)) {
        frame.folders.push_back(std::move(e.name));
      } else {
        total += static_cast<int64_t>(est.st_size);
      }
    }
    stack.push_back(std::move(frame));
    return Ok();
  };
  if (Status s = enter(0); !s) return s.error();
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.folders.empty()) {
      const size_t pathSize = frame.pathSize;
      stack.pop_back();
      if (stack.empty()) break;
      path.resize(pathSize);
      if (int err = chain.Leave(); err != 0) return Error::FromErrno("open", path, err);
      continue;
    }
    const std::string sub = std::move(frame.folders.back());
    frame.folders.pop_back();
    if (int err = chain.Enter(sub); err != 0) {
      if (err == ENOENT) continue;
      return Error::FromErrno("open", JoinPath(path, sub), err);
    }
    const size_t pathSize = path.size();
    path += '/';
    path += sub;
    if (Status s = enter(pathSize); !s) return s.error();  // invalidates `frame`
  }
  return total;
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

std::string TrashInfoPath(std::string_view itemPath, std::string_view topdir) {
  if (topdir.empty()) return PercentEncodePath(itemPath);
  std::string_view rel = itemPath;
  const bool below =
      rel.starts_with(topdir) &&
      (topdir.ends_with('/') || rel.size() == topdir.size() || rel[topdir.size()] == '/');
  // Not below its top directory cannot happen for a path resolved from the mount point down; an
  // absolute path is still what the standard allows then.
  if (!below) return PercentEncodePath(itemPath);
  rel.remove_prefix(topdir.size());
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return PercentEncodePath(rel);
}

Status MoveToTrash(const std::string& absPath) {
  struct stat st {};
  if (::lstat(absPath.c_str(), &st) != 0)
    return MoveFailed(Error::FromErrno("lstat", absPath, errno));
  Result<TrashLocation> where = TrashDirFor(absPath, st.st_dev);
  if (!where.ok()) return MoveFailed(where.error());
  const std::string filesDir = JoinPath(where->dir, "files");
  const std::string infoDir = JoinPath(where->dir, "info");
  for (const std::string& d : {filesDir, infoDir}) {
    if (Status s = EnsureOwnDir(d); !s) return MoveFailed(s.error());
  }
  if (IsSafeSubpath(absPath, where->dir, true)) {
    return MoveFailed(Error::FromErrno("trash", absPath, EINVAL));
  }

  const std::string base = std::string(PathBase(absPath));
  const std::string info =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                  TrashInfoPath(where->topdir.empty() ? absPath : where->item, where->topdir),
                  LocalDeletionDate());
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
    if (int err = fd.Close(); written && err != 0) {
      written = Error::FromErrno("close", infoPath, err);
    }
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
