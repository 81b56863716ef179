#include "library/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/path.h"
#include "base/unique_fd.h"

namespace vuzel {

namespace {

// A folder becomes the base for its descendants' opens once it lies this many levels or path
// bytes below the previous base: each open then resolves a bounded path that always fits
// PATH_MAX, and a tree thousands of levels deep holds only a handful of bases open.
constexpr size_t kBaseEveryLevels = 256;
constexpr size_t kBaseEveryBytes = 2048;
constexpr size_t kReadBufferWords = 64 * 1024 / sizeof(uint64_t);

std::atomic<bool> openat2Missing{false};

// Opens the folder `rel` below `base` without following a link anywhere on the way.
int OpenFolderBelow(int base, const std::string& rel) {
  if (!openat2Missing.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Kernels before 5.6 lack the call, and some sandboxes refuse it.
    if (errno != ENOSYS && errno != EPERM) return -1;
    if (errno == ENOSYS) openat2Missing.store(true, std::memory_order_relaxed);
  }
  // Without it only the last element is kept from being a link.
  return ::openat(base, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct Item {
  WalkedFile file;
  bool folder = false;
};

struct FolderItems {
  std::vector<Item> items;  // sorted by name
  bool hasFolders = false;
};

// Adds one entry of an open folder: a subfolder, or a wanted file with its size and time.
void AddEntry(int fd, const char* name, unsigned char type, const WalkNameFilter& wants,
              FolderItems& out) {
  struct stat st;
  bool haveStat = false;
  int lstatErrno = 0;
  if (type == DT_UNKNOWN) {
    // Some file systems do not report types in the folder read.
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      type = IFTODT(st.st_mode);
      haveStat = true;
    } else {
      lstatErrno = errno;
    }
  }
  if (type == DT_DIR) {
    out.items.push_back(Item{WalkedFile{name}, true});
    out.hasFolders = true;
    return;
  }
  if (!wants(name)) return;
  Item item{WalkedFile{name}, false};
  if (type == DT_LNK || type == DT_UNKNOWN) {
    // A link reports its target; a dangling one reports itself.
    struct stat target;
    if (::fstatat(fd, name, &target, 0) == 0) {
      st = target;
      haveStat = true;
    } else if (!haveStat && type == DT_LNK) {
      haveStat = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!haveStat) lstatErrno = errno;
    }
  } else if (!haveStat) {
    haveStat = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!haveStat) lstatErrno = errno;
  }
  if (!haveStat) {
    item.file.statErrno = lstatErrno;
  } else if (S_ISDIR(st.st_mode)) {
    return;  // a link to a folder is neither a folder of the tree nor a file to show
  } else {
    item.file.size = static_cast<int64_t>(st.st_size);
    item.file.mtimeNs =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  out.items.push_back(std::move(item));
}

// The path of a folder of the walk, for messages.
std::string FolderPath(const std::string& start, const std::string* subdir) {
  return subdir ? JoinPath(start, *subdir) : start;
}

// Reads every entry of the open folder `fd`, queries the wanted files, and sorts the result.
Status ReadFolder(int fd, const WalkNameFilter& wants, uint64_t* buffer, const std::string& start,
                  const std::string* subdir, FolderItems& out) {
  char* const buf = reinterpret_cast<char*>(buffer);
  while (true) {
    const ssize_t n = ::getdents64(fd, buf, kReadBufferWords * sizeof(uint64_t));
    if (n < 0) return Error::FromErrno("readdirent", FolderPath(start, subdir), errno);
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const char* rec = buf + off;
      unsigned short reclen;
      std::memcpy(&reclen, rec + offsetof(struct dirent64, d_reclen), sizeof reclen);
      off += reclen;
      const unsigned char type = static_cast<unsigned char>(rec[offsetof(struct dirent64, d_type)]);
      const char* name = rec + offsetof(struct dirent64, d_name);
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      AddEntry(fd, name, type, wants, out);
    }
  }
  std::sort(out.items.begin(), out.items.end(),
            [](const Item& a, const Item& b) { return a.file.name < b.file.name; });
  return Ok();
}

struct Frame {
  FolderItems folder;
  size_t next = 0;
  std::shared_ptr<const std::string> subdir;  // null for the start
  size_t depth = 0;
  UniqueFd base;  // open only while this folder is the base for its descendants' opens
};

}  // namespace

Status WalkFolder(const std::string& start, bool recursive, const WalkNameFilter& wants,
                  const WalkVisitor& visit) {
  if (HasNulByte(start)) return Error::FromErrno("open", start, EINVAL);
  UniqueFd startFd(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!startFd) return Error::FromErrno("open", start, errno);
  auto buffer = std::make_unique<uint64_t[]>(kReadBufferWords);

  std::vector<Frame> stack(1);
  if (Status s = ReadFolder(startFd.get(), wants, buffer.get(), start, nullptr, stack[0].folder);
      !s) {
    return s;
  }
  if (recursive && stack[0].folder.hasFolders) {
    stack[0].base = std::move(startFd);
  } else {
    startFd.reset();
  }

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.folder.items.size()) {
      stack.pop_back();
      continue;
    }
    Item& item = top.folder.items[top.next++];
    if (!item.folder) {
      item.file.subdir = top.subdir;
      visit(item.file);
      continue;
    }
    if (!recursive) continue;

    std::string subdir = top.subdir ? *top.subdir + "/" + item.file.name : item.file.name;
    // Every base lies within kBaseEveryLevels of the folders below it, so this search is short.
    size_t b = stack.size() - 1;
    while (!stack[b].base) --b;
    const Frame& base = stack[b];
    const std::string rel = base.subdir ? subdir.substr(base.subdir->size() + 1) : subdir;

    UniqueFd fd(OpenFolderBelow(base.base.get(), rel));
    if (!fd) return Error::FromErrno("open", FolderPath(start, &subdir), errno);
    Frame child;
    child.depth = top.depth + 1;
    if (Status s = ReadFolder(fd.get(), wants, buffer.get(), start, &subdir, child.folder); !s) {
      return s;
    }
    if (child.folder.hasFolders &&
        (child.depth - base.depth >= kBaseEveryLevels || rel.size() >= kBaseEveryBytes)) {
      child.base = std::move(fd);
    } else {
      fd.reset();
    }
    child.subdir = std::make_shared<const std::string>(std::move(subdir));
    stack.push_back(std::move(child));  // invalidates `top`, `item` and `base`
  }
  return Ok();
}

}  // namespace vuzel
