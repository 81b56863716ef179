// Per-user directories: the configuration directory and the home directory.
#pragma once

#include <string>

#include "base/error.h"

namespace vuzel {

// $XDG_CONFIG_HOME (absolute), else $HOME/.config.
Result<std::string> UserConfigDir();
// $HOME, else the home directory of the user's password database entry.
Result<std::string> UserHomeDir();

}  // namespace vuzel
