// Restarting the process: a new instance with the same arguments (less -port), then exit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vuzel {

// Drops "-port"/"--port" with the value after it, and "-port=..."/"--port=...".
std::vector<std::string> filterPortFlag(const std::vector<std::string>& arguments);

// Starts the executable at its install path (StartupExecutablePath) anew with this process's
// arguments (port flags removed), the same standard streams, working directory and environment,
// and waits until the new process reports that it listens; then hands the service manager's
// main-process role to it when there is one, runs `handedOver` (when given) and ends this process
// with status 0. Returns only when the new process failed or did not report in time: the error
// says why, the new process has ended, and this process goes on serving.
Status defaultRestartProcess(const std::function<void()>& handedOver = nullptr);

// The replaceable restart hook (defaultRestartProcess unless replaced).
using RestartHook = std::function<void()>;
void SetRestartHook(RestartHook hook);
// The hook when one is set (then `handedOver` runs after it), else defaultRestartProcess.
Status RestartProcess(const std::function<void()>& handedOver = nullptr);

// In a process started by a restart: takes the hand-over channel to the old instance from the
// environment. True when this process was started by a restart; the old instance then still
// listens, so the start-up does not take it for another running instance.
bool TakeRestartHandover();
// Tells the old instance that this one listens, so that it can exit; nothing without a channel.
void ReportListening();

}  // namespace vuzel
