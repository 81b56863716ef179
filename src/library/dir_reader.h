// Reading one directory through its descriptor: every entry with the type the file system
// reports, sorted byte-wise by name. The folder selector and the directory browser use it; the
// image and file listings walk with dir_walk.h.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace vuzel {

struct DirEntry {
  std::string name;
  // The d_type of the entry; DT_UNKNOWN is settled by IsDirEntry on demand.
  unsigned char type = DT_UNKNOWN;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Opens `path` (following a link) as a directory; failures read "open PATH: reason".
Result<DirPtr> OpenDir(const std::string& path);
// Opens the subdirectory `name` of an open directory without following a link.
Result<DirPtr> OpenSubdir(DIR* parent, const std::string& name, const std::string& pathForErrors);
// All entries but "." and "..", sorted byte-wise by name.
Result<std::vector<DirEntry>> ReadSortedEntries(DIR* dir, const std::string& pathForErrors);

// Whether the entry itself is a directory (a link to a directory is not one).
bool IsDirEntry(DIR* dir, DirEntry& entry);

// The names of the subdirectories of the absolute directory `dir`, sorted byte-wise; names that
// begin with "." only when `showHidden`. The directory browser passes the path the user typed, so
// a path that names no directory, or one that cannot be read, is the request's fault (kInvalid).
Result<std::vector<std::string>> ListSubdirectories(const std::string& dir, bool showHidden);

}  // namespace vuzel
