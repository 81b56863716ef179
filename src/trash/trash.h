// The desktop's trash: files and folders moved there can be restored from the file manager.
#pragma once

#include <string>

#include "util/error.h"

namespace vuzel {

// Moves a file or a folder (as one item) to the trash. A relative path is taken from the working
// directory.
Status MoveToTrash(const std::string& path);

}  // namespace vuzel
