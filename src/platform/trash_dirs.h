// Where the freedesktop.org trash directories are: the home trash, the trash of the file system
// that holds a given file (made on demand), and every trash directory in use now.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vuzel::trash_platform {

// $XDG_DATA_HOME/Trash (an absolute XDG_DATA_HOME only), else ~/.local/share/Trash.
Result<std::string> HomeTrashDir();
// A directory of our own: made (0700) when missing, never a link, never someone else's.
Status EnsureOwnDir(const std::string& path);
// Where an item goes.
struct TrashLocation {
  std::string dir;     // the trash directory
  std::string topdir;  // the mount point whose trash that is; empty for the home trash
  std::string item;    // the item's path with the links on the way resolved (top-dir trash only)
};

// The trash directory that takes `absPath`, which lives on the device `dev`; made when missing.
// The home trash for the home file system, else the file system's own at its mount point.
Result<TrashLocation> TrashDirFor(const std::string& absPath, dev_t dev);

// The Path= value of an item's info file, percent-encoded: the absolute path for the home trash
// (empty `topdir`); for a top directory's trash the path relative to that directory, so that the
// item restores to the right place wherever the volume is mounted next.
std::string TrashInfoPath(std::string_view itemPath, std::string_view topdir);
// The home trash and the trash directories of mounted file systems that exist now.
Result<std::vector<std::string>> TrashDirsInUse();

}  // namespace vuzel::trash_platform
