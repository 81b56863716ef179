/*
 * Opens directories, reads them into name-sorted entries and picks out the subdirectories.
 * ListSubdirectories runs the whole chain: it tests the path, opens it with OpenDir, collects
 * entries with ReadSortedEntries and filters them through IsDirEntry. The directory handle has to
 * outlive the filtering, because IsDirEntry may still query entries through its descriptor.
 */
#include "library/dir_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/path.h"

namespace vuzel {

Result<DirPtr> OpenDir(const std::string& path) {
  // c_str() ends at the first NUL, so such a path would open a different, shorter one.
  if (HasNulByte(path)) return Error::FromErrno("open", path, EINVAL);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno("open", path, errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // close may overwrite errno, so it is saved first. The descriptor is still ours here; only a
    // successful fdopendir hands it to the DIR.
    int err = errno;
    ::close(fd);
    return Error::FromErrno("open", path, err);
  }
  return DirPtr(d);
}

Result<DirPtr> OpenSubdir(DIR* parent, const std::string& name, const std::string& pathForErrors) {
  // Resolving the name against the parent's descriptor keeps the lookup in the directory already
  // open, even if its path has since been renamed.
  int fd = ::openat(::dirfd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno("open", pathForErrors, errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return Error::FromErrno("open", pathForErrors, err);
  }
  return DirPtr(d);
}

Result<std::vector<DirEntry>> ReadSortedEntries(DIR* dir, const std::string& pathForErrors) {
  std::vector<DirEntry> entries;
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return Error::FromErrno("readdirent", pathForErrors, errno);
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    // The name is copied because a later readdir may overwrite the record.
    entries.push_back(DirEntry{std::string(n), e->d_type});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

bool IsDirEntry(DIR* dir, DirEntry& entry) {
  if (entry.type == DT_UNKNOWN) {
    struct stat st;
    // A failed query, such as for an entry deleted meanwhile, counts as no directory and leaves
    // the type unknown. Success stores the type, so a repeated call needs no second query.
    if (::fstatat(::dirfd(dir), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    entry.type = IFTODT(st.st_mode);
  }
  return entry.type == DT_DIR;
}

Result<std::vector<std::string>> ListSubdirectories(const std::string& dir, bool showHidden) {
  struct stat st {};
  if (HasNulByte(dir) || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error::Invalid("ディレクトリが見つかりません");
  }
  Result<DirPtr> handle = OpenDir(dir);
  Result<std::vector<DirEntry>> entries = handle.ok()
                                              ? ReadSortedEntries(handle->get(), dir)
                                              : Result<std::vector<DirEntry>>(handle.error());
  if (!entries.ok()) return Error::Invalid("ディレクトリの読み取りに失敗しました");
  std::vector<std::string> names;
  for (DirEntry& e : *entries) {
    if (!IsDirEntry(handle->get(), e)) continue;
    if (!showHidden && e.name.front() == '.') continue;
    names.push_back(std::move(e.name));
  }
  return names;
}

}  // namespace vuzel
