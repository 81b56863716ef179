// The command search path as the user extends it with custom directories, and executable lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"

namespace vuzel {

// One recognised search-path directory.
struct PathEntry {
  std::string path;    // trimmed
  std::string source;  // "custom" or "system"
  bool exists = false;  // an existing directory
};

void WriteJson(JsonWriter& w, const PathEntry& e);

// The custom paths (trimmed, first occurrence wins), then the parts of the process's PATH not
// already taken.
std::vector<PathEntry> GetRecognizedPaths(const std::vector<std::string>& customPaths);

// The `path` of every recognised entry, in order, joined with ":" (missing ones included).
std::string BuildEnhancedPathString(const std::vector<std::string>& customPaths);

// `base` (this process's environment when it is empty) with PATH set to the enhanced search path.
// Without custom paths the list comes back unchanged. The PATH entry keeps its place and its
// name's spelling; one is appended when there is none.
std::vector<std::string> BuildEnhancedEnv(const std::vector<std::string>& customPaths,
                                          const std::vector<std::string>& base);

// A path to run for `name`: an existing absolute path as is, then the custom directories (with
// ".exe", ".cmd", ".bat" tried for names without a dot), then the PATH search; otherwise the
// trimmed name itself, so that starting it reports the failure.
std::string ResolveExecutable(const std::string& name, const std::vector<std::string>& customPaths);

// The POSIX executable search: the first regular file with an execute bit named `name` in the
// absolute directories of the ":"-separated `pathList`. A name with a "/" is checked as it is.
// Empty when nothing is found.
std::string LookPath(const std::string& name, std::string_view pathList);

}  // namespace vuzel
