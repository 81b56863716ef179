// Folder chains far deeper than PATH_MAX allows to name: made and inspected level by level
// through descriptors, since no path to their bottom can be handed to the kernel.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vuzel {

// Makes `levels` nested folders named `name` inside `dir`, writes `content` into a file `leaf`
// at the bottom, and answers whether all of it worked.
inline bool MakeDeepChain(const std::string& dir, int levels, const std::string& name = "d",
                          const std::string& leaf = "", const std::string& content = "") {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  for (int i = 0; i < levels; ++i) {
    const int sub = ::mkdirat(fd, name.c_str(), 0755) == 0
                        ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : -1;
    ::close(fd);
    if (sub < 0) return false;
    fd = sub;
  }
  bool ok = true;
  if (!leaf.empty()) {
    const int f = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ok = f >= 0 &&
         ::write(f, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (f >= 0) ::close(f);
  }
  ::close(fd);
  return ok;
}

// How many folders named `name` are nested inside `dir` (0 when `dir` holds none).
inline int ChainDepth(const std::string& dir, const std::string& name = "d") {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int depth = 0;
  while (fd >= 0) {
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = sub;
    if (fd >= 0) ++depth;
  }
  return depth;
}

}  // namespace vuzel
