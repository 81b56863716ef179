// Protection of the configuration file and its managed directory before they are used.
#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"

namespace vuzel {

// Refuses a configuration path that is a symbolic link or not a regular file, makes sure the
// managed directory (when non-empty) is a real directory, and takes group and other permission
// bits away from that directory (to 0700) and from an existing file (to 0600), reporting each
// change. `managed_dir` is empty for paths chosen with -config or VUZEL_CONFIG_PATH.
Result<PermissionReport> HardenConfigPermissions(const std::string& config_path,
                                                 const std::string& managed_dir);

// Creates `dir` (0700) with its parents, refuses a symbolic link or a non-directory, and
// tightens its permission bits to 0700, recording the change in `report`.
Status ensureManagedConfigDir(const std::string& dir, PermissionReport& report);

}  // namespace vuzel
