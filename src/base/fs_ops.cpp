/*
 * Wraps POSIX file calls so that a failure comes back as an Error with the operation, the path and
 * the errno. The functions share no state; MkdirAll builds on Stat and Lstat.
 */
#include "base/fs_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/path.h"

namespace vuzel::fsops {

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno("open", path, errno);
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd);
      return Error::FromErrno("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<struct stat> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::FromErrno("lstat", path, errno);
  return st;
}

Result<struct stat> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error::FromErrno("stat", path, errno);
  return st;
}

// Makes the parents first by recursion. For "/a/b/" the trailing slash is skipped, i is 4 and j is
// 3, so "/a" is made before the path itself. For "/a" j is 1, which ends the recursion. Stat
// follows links, so a link to a directory counts as existing.
Status MkdirAll(const std::string& path, mode_t mode) {
  if (auto st = Stat(path); st.ok()) {
    if (S_ISDIR(st->st_mode)) return Ok();
    return Error::FromErrno("mkdir", path, ENOTDIR);
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (Status s = MkdirAll(path.substr(0, j - 1), mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it in the meantime.
    if (auto st = Lstat(path); st.ok() && S_ISDIR(st->st_mode)) return Ok();
    return Error::FromErrno("mkdir", path, err);
  }
  return Ok();
}

// Tries both calls instead of asking for the type first. A non-empty directory reports rmdir's
// reason, while a file that can't be unlinked keeps unlink's, since rmdir only says ENOTDIR.
Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Ok();
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return Ok();
  // The rmdir failure tells more unless the path simply was not a directory.
  if (errno != ENOTDIR) err = errno;
  return Error::FromErrno("remove", path, err);
}

std::string ModeString(mode_t mode) {
  std::string out;
  switch (mode & S_IFMT) {
    case S_IFDIR:
      out += 'd';
      break;
    case S_IFLNK:
      out += 'L';
      break;
    case S_IFBLK:
      out += 'D';
      break;
    case S_IFCHR:
      out += 'D';
      break;
    case S_IFIFO:
      out += 'p';
      break;
    case S_IFSOCK:
      out += 'S';
      break;
    default:
      break;
  }
  if (mode & S_ISUID) out += 'u';
  if (mode & S_ISGID) out += 'g';
  if ((mode & S_IFMT) == S_IFCHR) out += 'c';
  if (mode & S_ISVTX) out += 't';
  // The dash stands in only when no letter was written, so a set-user-id regular file starts with
  // "u".
  if (out.empty()) out += '-';
  static constexpr char kRwx[] = "rwxrwxrwx";
  // Goes from bit 8 down to bit 0: 0644 is 110100100, which gives "rw-r--r--".
  for (int i = 0; i < 9; ++i) out += (mode & (1u << (8 - i))) ? kRwx[i] : '-';
  return out;
}

}  // namespace vuzel::fsops
