// Shared file functions of the file operations: a free destination name on collision.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vuzel {

struct UniqueDestination {
  std::string Path;
  bool Renamed = false;  // a numbered suffix was needed
};

// Numbered candidates tried before giving up.
inline constexpr int kMaxUniqueNameAttempts = 10000;

// `dir` joined with `name` when nothing is there; otherwise the first free "<stem>_<n><ext>"
// (n from 1; the extension runs from the last "."). A candidate that cannot be queried counts as
// taken, and so does a link of any kind. Fails only when the first kMaxUniqueNameAttempts
// numbered candidates are all taken.
Result<UniqueDestination> GetUniqueDestinationPath(std::string_view dir, std::string_view name);

}  // namespace vuzel
