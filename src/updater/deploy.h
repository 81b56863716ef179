// Deploying an unpacked release into the install folder: each top-level entry is copied beside
// its target as NAME.new and swapped in, the replaced entry kept as NAME.old until the swap has
// succeeded. A running executable's file can be swapped this way; leftovers go at the next start.
#pragma once

#include <sys/types.h>

#include <string>

#include "util/error.h"

namespace vuzel {

// The staging folder's "vuzel" folder when it has one, else the staging folder itself, deployed
// entry by entry in name order into `installDir` (created when missing). An install path ending
// in ".app" is an application bundle and is replaced as a whole (deployAppBundle).
Status DeployFiles(const std::string& stagingDir, const std::string& installDir);

// Replaces the bundle folder `bundlePath` with the staging folder's bundle of the same name (else
// its first "*.app" folder), through a hidden staging copy and a hidden backup beside it.
Status deployAppBundle(const std::string& stagingDir, const std::string& bundlePath);

namespace updater {

// Copies a regular file to `dst` (created or truncated with `perm`), flushed to disk.
Status copyFile(const std::string& src, const std::string& dst, mode_t perm);
// Copies a folder tree: folders (0755), files with their permission bits, links as links.
Status copyDir(const std::string& src, const std::string& dst);

}  // namespace updater

}  // namespace vuzel
