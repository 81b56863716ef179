// Restarting the process: a new instance with the same arguments (less -port), then exit.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vuzel {

// Drops "-port"/"--port" with the value after it, and "-port=..."/"--port=...".
std::vector<std::string> filterPortFlag(const std::vector<std::string>& arguments);

// Starts the executable at its install path (StartupExecutablePath) anew with this process's
// arguments (port flags removed), the same standard streams, working directory and environment,
// hands the service manager's main-process role to it when there is one, and ends this process
// with status 0.
[[noreturn]] void defaultRestartProcess();

// The replaceable restart hook (defaultRestartProcess unless replaced).
using RestartHook = std::function<void()>;
void SetRestartHook(RestartHook hook);
void RestartProcess();

// In a process started by a restart: waits (briefly) until the old instance has gone, so that the
// start-up's probe for a running instance does not find it.
void WaitForRestartedParent();

}  // namespace vuzel
