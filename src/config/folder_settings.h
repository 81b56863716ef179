// The settings sections that name folders: the root folders with the delete mode, and the
// user's PATH folders.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/config_store.h"

namespace vuzel {

// Saves the root folders (blanks dropped, each cleaned) and, when given, the delete mode. Every
// folder must exist as a directory. Errors: kInvalid naming the first folder that does not,
// kInternal "設定の保存に失敗しました" when saving fails (logged).
Status SaveRootFolders(ConfigStore& store, const std::vector<std::string>& rootDirs,
                       const std::string& deleteMode);

// Saves the PATH folders (blanks dropped, each cleaned) and returns them as saved. Errors:
// kInternal "カスタムPATH設定の保存に失敗しました" when saving fails (logged).
Result<std::vector<std::string>> SaveCustomPaths(ConfigStore& store,
                                                 const std::vector<std::string>& paths);

}  // namespace vuzel
