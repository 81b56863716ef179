// Recursive removal that never follows a link out of the tree being removed.
#pragma once

#include <string>

#include "base/error.h"

namespace vuzel {

// Removes a file, a link or a folder with everything in it. Links are removed, not followed;
// folders of our own without write permission are opened up first. A missing path is success.
// Stops at the first entry it cannot remove and reports it; what was removed before stays gone.
Status RemoveTree(const std::string& path);

}  // namespace vuzel
