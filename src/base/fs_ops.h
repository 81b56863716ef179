// File-system helpers for the configuration code: lexical path operations with the usual
// cleaning rules ("a//b/../c" -> "a/c", "" -> "."), and file operations whose failures read
// "op path: reason" and keep the errno for IsNotExist().
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel::fsops {

Result<std::string> ReadFile(const std::string& path);
// Creates `path` and its missing parents with `mode`; an existing directory is fine.
Status MkdirAll(const std::string& path, mode_t mode);
// Removes a file or an empty directory.
Status Remove(const std::string& path);
Result<struct stat> Lstat(const std::string& path);
Result<struct stat> Stat(const std::string& path);

// The ten-character type-and-permission text, for example "-rw-r--r--" or "drwxrwxrwx"
// (with the set-id and sticky letters before the permission bits when present).
std::string ModeString(mode_t mode);

}  // namespace vuzel::fsops
