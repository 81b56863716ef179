// Running a user-defined action on its target: the target's resolution below the root, the
// built-in trash, and the shell command with its output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace vuzel {

enum class ActionKind { kFile, kFolder };

// Output beyond this is dropped (with a note): a runaway command must not fill the server's memory.
inline constexpr size_t kMaxActionOutput = 8 << 20;

// The log keeps this much of an action's output: the answer carries all of it, but a command
// that prints megabytes must not flood the log with them.
inline constexpr size_t kMaxLoggedOutput = 4 << 10;

// `output` for a log line: as it is up to kMaxLoggedOutput bytes, else its beginning (cut at a
// character boundary) and a note of its whole size.
std::string outputForLog(std::string_view output);

// The absolute path of `relPath` below `root`: cleaned lexically, no ".." anywhere, strictly
// inside the root for a file action (the root itself allowed for a folder action), and existing
// (a directory for a folder action). Errors carry the answers' messages and kinds.
Result<std::string> resolveActionTarget(ActionKind kind, const std::string& root,
                                        std::string_view relPath);

struct ActionOutcome {
  std::optional<Error> failure;  // how the command failed; nullopt on success
  std::string output;
};

// The built-in trash for a command that trashArgument accepted. `argument` is the rest of the
// command: empty means the target itself; otherwise it is read as one shell word, which a folder
// action takes relative to its folder ("." is the folder) and a file action as it is.
ActionOutcome runTrashAction(ActionKind kind, std::string_view argument, const std::string& target);

// Runs a prepared shell command with both output streams in one pipe, in the order written, and
// decodes what it wrote.
ActionOutcome runShellAction(Command cmd);

}  // namespace vuzel
