// Where config.json lives: an explicit path (-config), VUZEL_CONFIG_PATH, or the default beside
// the executable or in the per-user managed directory, decided once per process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

inline constexpr const char* kConfigPathEnv = "VUZEL_CONFIG_PATH";
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kManagedDirName = "vuzel";

struct ConfigLocation {
  std::string Path;
  // The managed configuration directory when it is in use, else empty.
  std::string ManagedDir;
};

// Makes `path` the configuration file for the rest of the process; an empty path goes back to
// the environment variable and the default.
void SetConfigFile(std::string path);
// The path that loading and saving use.
Result<std::string> GetConfigFilePath();
// The path plus the managed directory in use.
Result<ConfigLocation> resolveConfigLocation();

using UserConfigDirFunc = std::function<Result<std::string>()>;

// True only on macOS ("darwin") when an element of the cleaned path, from the file name up, is
// longer than four characters and ends in ".app" (any letter case). `os` is the lower-case OS name.
bool isInsideAppBundle(std::string_view exe_path, std::string_view os);
// The default location for an executable at `exe_path` on `os`: the write test in its directory,
// the legacy migration when writable, else the managed directory below the user directory.
Result<ConfigLocation> computeDefaultConfigLocation(const std::string& exe_path,
                                                    std::string_view os,
                                                    const UserConfigDirFunc& user_config_dir);

// Tests only: forgets the once-per-process default so that the next resolution recomputes it.
void ResetDefaultConfigLocationForTesting();

}  // namespace vuzel
