// Shell commands as users write them (actions, the command-line AI provider): prepared to run
// through "/bin/sh -c" in a process group of their own, killed when their context ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/process.h"

namespace vuzel {

// The command trimmed, without a leading "cmd /c " (any letter case: commands written for
// Windows), run by the shell with `env` and in `dir` when it is not empty. Output goes to pipes;
// the caller may change any field before starting it.
Command prepareCommandWithEnv(ContextPtr ctx, std::string_view command, std::string dir,
                              std::vector<std::string> env);

// The same with this process's environment passed on unchanged.
Command prepareCommand(ContextPtr ctx, std::string_view command, std::string dir);

}  // namespace vuzel
