// The running program's own executable file.
#pragma once

#include <string>

#include "util/error.h"

namespace vuzel {

// The executable's path with symbolic links resolved; the unresolved path when resolving fails.
Result<std::string> ExecutablePath();

}  // namespace vuzel
