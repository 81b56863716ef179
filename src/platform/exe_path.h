// The running program's own executable file.
#pragma once

#include <string>

#include "base/error.h"

namespace vuzel {

// The executable's path with symbolic links resolved; the unresolved path when resolving fails.
Result<std::string> ExecutablePath();

// ExecutablePath() as it was at the first call (made early in start-up): the install path of the
// program. An update renames the running file away and puts the new one there, after which
// ExecutablePath() names the old file.
Result<std::string> StartupExecutablePath();

}  // namespace vuzel
