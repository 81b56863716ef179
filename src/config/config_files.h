// Whole-file writes of config.json through a temporary file, and the moves of settings from
// older locations.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config_path.h"

namespace vuzel {

// Writes `data` to "." + name + ".tmp" beside `path` (created new, 0600), flushes it to stable
// storage and renames it over `path`, so the file is always the old or the new whole content.
Status writeFileAtomically(const std::string& path, std::string_view data);

// Copies the per-user config.json ("vuzel" below the user configuration directory) to `target`
// when `target` does not exist yet. Reports through log lines only.
void migrateLegacyConfig(const std::string& target, const UserConfigDirFunc& user_config_dir);

// Moves a config.json left inside a macOS application bundle to the managed file when that does
// not exist yet. Reports through log lines only.
void migrateBundleConfig(const std::string& bundle_path, const std::string& managed_path);

}  // namespace vuzel
