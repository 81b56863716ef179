// Where the freedesktop.org trash directories are: the home trash, the trash of the file system
// that holds a given file (made on demand), and every trash directory in use now.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/error.h"

namespace vuzel::trash_platform {

// $XDG_DATA_HOME/Trash (an absolute XDG_DATA_HOME only), else ~/.local/share/Trash.
Result<std::string> HomeTrashDir();
// A directory of our own: made (0700) when missing, never a link, never someone else's.
Status EnsureOwnDir(const std::string& path);
// The trash directory that takes `absPath`, which lives on the device `dev`; made when missing.
// The home trash for the home file system, else the file system's own at its mount point.
Result<std::string> TrashDirFor(const std::string& absPath, dev_t dev);
// The home trash and the trash directories of mounted file systems that exist now.
Result<std::vector<std::string>> TrashDirsInUse();

}  // namespace vuzel::trash_platform
