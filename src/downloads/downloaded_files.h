// Files a download leaves: moving finished ones out of the job's private directory into the
// target folder under a free name, and finding what a folder already holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vuzel {

inline constexpr std::string_view kJobTempPattern = ".vuzel-ytdlp-";

// A fresh hidden directory ".vuzel-ytdlp-XXXXXX" inside `dir`.
Result<std::string> makeJobTempDir(const std::string& dir);
// Removes the directory with its contents; a failure is logged.
void removeJobTempDir(const std::string& dir);

// Moves `source` into `dir` as `name`, or "base (1).ext", "base (2).ext", ... when taken; never
// replaces an existing file. Returns the final name.
Result<std::string> moveFileUnique(const std::string& source, const std::string& dir,
                                   const std::string& name);

struct CollectedFiles {
  std::vector<std::string> names;  // moved so far, in name order
  std::optional<Error> error;
};
// Moves every finished file of `tempDir` (not hidden, not ".part" or ".ytdl") into `target`.
CollectedFiles collectDownloadedFiles(const std::string& tempDir, const std::string& target);

// Names of the folder's finished media files: only ".mp3" ones for audio, all others otherwise.
std::vector<std::string> listTargetMediaFiles(const std::string& dir, bool audioOnly);
// Whether any name holds "[id]".
bool isVideoIDInFiles(const std::vector<std::string>& names, std::string_view id);

}  // namespace vuzel
