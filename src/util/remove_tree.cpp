#include "util/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "util/path.h"

namespace vuzel {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Removes everything inside the open folder `fd` (which it takes over); `path` names it for
// messages.
Status EmptyDir(int fd, const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int err = errno;
    ::close(fd);
    return Error::FromErrno("open", path, err);
  }
  const int dfd = ::dirfd(dir.get());
  bool openedUp = false;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return Error::FromErrno("readdir", path, errno);
      return Ok();
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = JoinPath(path, name);
    for (int attempt = 0;; ++attempt) {
      if (::unlinkat(dfd, name.c_str(), 0) == 0) break;
      int err = errno;
      if (err == ENOENT) break;
      if (err == EISDIR || err == EPERM) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub < 0 && errno == EACCES && ::fchmodat(dfd, name.c_str(), 0700, 0) == 0) {
            sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          }
          if (sub < 0) return Error::FromErrno("open", child, errno);
          if (Status s = EmptyDir(sub, child); !s) return s;
          if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) break;
          err = errno;
        }
      }
      // A folder without write permission keeps its entries; open it up once and try again.
      if (err == EACCES && !openedUp && attempt == 0) {
        openedUp = true;
        if (::fchmod(dfd, 0700) == 0) continue;
      }
      return Error::FromErrno("remove", child, err);
    }
  }
}

}  // namespace

Status RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Error::FromErrno("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Error::FromErrno("remove", path, errno);
    }
    return Ok();
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && ::chmod(path.c_str(), 0700) == 0) {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return Error::FromErrno("open", path, errno);
  if (Status s = EmptyDir(fd, path); !s) return s;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Error::FromErrno("remove", path, errno);
  return Ok();
}

}  // namespace vuzel
