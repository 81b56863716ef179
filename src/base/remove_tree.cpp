#include "base/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/folder_chain.h"
#include "base/path.h"
#include "base/unique_fd.h"

namespace vuzel {

namespace {

// One folder on the way down: the names it held when it was entered, and how far we got.
struct Frame {
  std::vector<std::string> names;
  size_t next = 0;
  std::string name;       // its name in the folder above
  size_t pathSize = 0;    // the size of the path of the folder above
  bool openedUp = false;  // write permission given once already
};

Result<std::vector<std::string>> Names(const FolderChain& chain, const std::string& path) {
  Result<std::vector<FolderEntry>> entries = chain.List(path);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (FolderEntry& e : *entries) names.push_back(std::move(e.name));
  return names;
}

// Removes the entry `name` of the current folder when it is not a folder. Folders are left for
// the caller to go into: kFolder.
enum class Removed { kDone, kFolder };

Result<Removed> RemoveNonFolder(int dfd, Frame& frame, const std::string& name,
                                const std::string& path) {
  for (;;) {
    if (::unlinkat(dfd, name.c_str(), 0) == 0) return Removed::kDone;
    const int err = errno;
    if (err == ENOENT) return Removed::kDone;
    if (err == EISDIR || err == EPERM) {
      struct stat st {};
      if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return Removed::kFolder;
      }
    }
    // A folder without write permission keeps its entries; open it up once and try again.
    if (err == EACCES && !frame.openedUp) {
      frame.openedUp = true;
      if (::fchmod(dfd, 0700) == 0) continue;
    }
    return Error::FromErrno("remove", JoinPath(path, name), err);
  }
}

// Removes the now empty folder `name` of the current folder.
Status RemoveEmptyFolder(int dfd, Frame& frame, const std::string& name, const std::string& path) {
  for (;;) {
    if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return Ok();
    const int err = errno;
    if (err == EACCES && !frame.openedUp) {
      frame.openedUp = true;
      if (::fchmod(dfd, 0700) == 0) continue;
    }
    return Error::FromErrno("remove", JoinPath(path, name), err);
  }
}

// Removes everything inside the open folder `top`; `path` names it for messages. The walk keeps
// its own stack, so a tree of any depth is removed without deep recursion.
Status EmptyDir(UniqueFd top, std::string path) {
  FolderChain chain(std::move(top));
  std::vector<Frame> stack(1);
  Result<std::vector<std::string>> names = Names(chain, path);
  if (!names.ok()) return names.error();
  stack.back().names = std::move(names).value();
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      if (stack.size() == 1) return Ok();
      Frame done = std::move(frame);
      stack.pop_back();
      path.resize(done.pathSize);
      if (int err = chain.Leave(); err != 0) return Error::FromErrno("open", path, err);
      if (Status s = RemoveEmptyFolder(chain.fd(), stack.back(), done.name, path); !s) return s;
      continue;
    }
    const std::string& name = frame.names[frame.next++];
    Result<Removed> removed = RemoveNonFolder(chain.fd(), frame, name, path);
    if (!removed.ok()) return removed.error();
    if (*removed == Removed::kDone) continue;
    int err = chain.Enter(name);
    if (err == EACCES && ::fchmodat(chain.fd(), name.c_str(), 0700, 0) == 0) {
      err = chain.Enter(name);
    }
    if (err == ENOENT) continue;
    if (err != 0) return Error::FromErrno("open", JoinPath(path, name), err);
    Frame child;
    child.name = name;
    child.pathSize = path.size();
    path += '/';
    path += name;
    names = Names(chain, path);
    if (!names.ok()) return names.error();
    child.names = std::move(names).value();
    stack.push_back(std::move(child));  // invalidates `frame` and `name`
  }
  return Ok();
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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES && ::chmod(path.c_str(), 0700) == 0) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return Error::FromErrno("open", path, errno);
  if (Status s = EmptyDir(std::move(fd), path); !s) return s;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Error::FromErrno("remove", path, errno);
  return Ok();
}

}  // namespace vuzel
