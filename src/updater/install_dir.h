// The install folder (the running executable's folder) and the removal of an earlier update's
// leftovers from it.
#pragma once

#include <string>

#include "util/error.h"

namespace vuzel {

Result<std::string> DetectInstallDir();
// Deletes every entry of `dir` (the install folder when empty) whose name ends with ".old" or
// ".new", folders with their content. Deletion failures are ignored; a listing failure is not.
Status CleanupOldFiles(const std::string& dir);

}  // namespace vuzel
