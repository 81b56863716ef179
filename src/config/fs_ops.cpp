/*
 * Path handling on text alone, and thin wrappers that turn failed POSIX calls into errors naming
 * the call and the path. Clean is the base of the text half: Dir and Join cut or glue the path and
 * leave the normal form to it, without touching the disk. In the file half, MkdirAll builds on
 * Stat and Lstat, and errno is saved wherever a later call could overwrite it.
 */
#include "config/fs_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vuzel::fsops {

// Copies the path element by element, dropping empty and "." elements and letting ".." take back
// the last one written. "/a/../../b" becomes "/b", because nothing lies above the root, while
// "a/../../b" becomes "../b".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // out.size() below which ".." cannot back up
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // The branch before took a final single dot, so reading path[r + 1] in this condition stays
      // inside the view.
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Raises the floor past the ".." just written, so that the next ".." is added after it
        // instead of removing it.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Dir(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/') --i;
  // The slash stays in the part that is cleaned, so "/a" gives "/", "a/b/" gives "a/b" and "a"
  // gives ".".
  return Clean(path.substr(0, i));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  // Only a path made of nothing but slashes is empty here.
  if (path.empty()) return "/";
  return std::string(path);
}

std::string Join(std::string_view a, std::string_view b) {
  // Two empty parts give an empty string; Clean would make it ".".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

std::string Join(std::string_view a, std::string_view b, std::string_view c) {
  return Join(Join(a, b), c);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno("open", path, errno);
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read error is kept first.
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

Status MkdirAll(const std::string& path, mode_t mode) {
  // Stat follows links, so a link to a directory counts as existing.
  if (auto st = Stat(path); st.ok()) {
    if (S_ISDIR(st->st_mode)) return Ok();
    return Error::FromErrno("mkdir", path, ENOTDIR);
  }
  // Finds the parent by skipping trailing slashes and then the last element: "/a/b/" leads to
  // "/a". With j at 0 or 1 the parent is the working directory or the root, and the recursion
  // ends.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (Status s = MkdirAll(path.substr(0, j - 1), mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Lstat may overwrite errno, and the error must report why mkdir failed.
    int err = errno;
    // Someone else may have made it in the meantime.
    if (auto st = Lstat(path); st.ok() && S_ISDIR(st->st_mode)) return Ok();
    return Error::FromErrno("mkdir", path, err);
  }
  return Ok();
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Ok();
  int err = errno;
  // Only an empty directory goes; one with entries stays and its rmdir error is returned.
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
  if (out.empty()) out += '-';
  static constexpr char kRwx[] = "rwxrwxrwx";
  // Bit 8 (owner read) comes first and bit 0 (others execute) last, so a regular file with 0640
  // gives "-rw-r-----".
  for (int i = 0; i < 9; ++i) out += (mode & (1u << (8 - i))) ? kRwx[i] : '-';
  return out;
}

}  // namespace vuzel::fsops
